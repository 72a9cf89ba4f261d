// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/audio_inputs.h"

#include <gtest/gtest.h>

// Names are matched whole, so "concatenated" passes while "concat" is refused. A comma-separated
// list that contains hls is refused whichever position hls takes.
TEST(AudioInputs, DemuxersThatReadFurtherInputsAreRefused) {
  struct Case {
    const char* demuxer;
    bool refused;
  } cases[] = {
      {"mp3", false}, {"ogg", false}, {"flac", false}, {"wav", false}, {"mov,mp4,m4a,3gp,3g2,mj2", false},
      {"matroska,webm", false}, {"image2pipe", false}, {"concatenated", false},
      {"concat", true}, {"hls", true}, {"dash", true}, {"imf", true}, {"webm_dash_manifest", true}, {"sdp", true},
      {"rtp", true}, {"rtsp", true}, {"sap", true}, {"ffmetadata", true}, {"image2", true}, {"lavfi", true},
      {"hls,applehttp", true}, {"applehttp,hls", true},
  };
  for (const auto& c : cases) EXPECT_EQ(zuk::ReadsFurtherInputs(c.demuxer), c.refused) << c.demuxer;
}
