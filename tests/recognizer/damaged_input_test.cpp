// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged outside bytes (cut, flipped, stuffed) must give a refusal, never a crash or a hang:
// the form reader over the client's upload, the AMR decoder over the client's sample.
#include <gtest/gtest.h>

#include <random>

#include "recognizer/fingerprint/audio_decode.h"
#include "recognizer/server/multipart_form.h"
#include "tests/recognizer/raw_http.h"
#include "tests/recognizer/shared_catalogue.h"

namespace zuk::recog::test {
namespace {

std::string damage(std::string bytes, std::mt19937& random) {
  switch (random() % 4) {
    case 0:  // cut
      bytes.resize(random() % (bytes.size() + 1));
      break;
    case 1:  // flip a few bytes
      for (int i = 0, n = 1 + static_cast<int>(random() % 8); i < n && !bytes.empty(); ++i)
        bytes[random() % bytes.size()] = static_cast<char>(random());
      break;
    case 2:  // stuff CR LF and dashes somewhere
      bytes.insert(random() % (bytes.size() + 1), std::string(random() % 2 ? "\r\n--" : "\r\n\r\n"));
      break;
    default:  // drop a stretch
      if (!bytes.empty()) {
        size_t at = random() % bytes.size();
        bytes.erase(at, random() % (bytes.size() - at + 1));
      }
  }
  return bytes;
}

TEST(DamagedInput, TheFormReaderRefusesOrReadsButNeverBreaks) {
  const std::string sample = readBytes(sharedCatalogue().Pieces[0].Excerpt).substr(0, 600);
  const std::string body = clientForm({{"service", kClientIdentifier},
                                       {"language", "ru"},
                                       {"deviceId", "abc"},
                                       {"tagDate", "2009-02-04T18:06:11"},
                                       {"sampleBytes", std::to_string(sample.size())},
                                       {"sample", sample}});
  std::mt19937 random(1234);
  size_t refused = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string damaged = damage(body, random);
    MultipartForm form;
    std::string error;
    ASSERT_NO_THROW(error = parseMultipartForm(damaged, kBoundary, FormLimits{}, form)) << i;
    if (!error.empty()) ++refused;
    size_t total = 0;
    for (const auto& [name, field] : form.Fields) total += name.size() + field.Value.size();
    EXPECT_LE(total, damaged.size()) << i;  // nothing is read from outside the body
  }
  EXPECT_GT(refused, 0u);
}

TEST(DamagedInput, TheAmrDecoderRefusesOrDecodesButNeverBreaks) {
  const std::string sample = readBytes(sharedCatalogue().Pieces[1].Excerpt);
  std::mt19937 random(99);
  for (int i = 0; i < 150; ++i) {
    std::string damaged = damage(sample, random);
    DecodedAudio audio;
    std::string error = decodeBuffer(damaged, "amr", DecodeLimits{60}, audio);
    EXPECT_LE(audio.Samples.size(), size_t{60 * kAnalysisRate}) << i;
    if (error.empty()) {
      EXPECT_FALSE(audio.Samples.empty()) << i;  // success always means audio
    }
  }
  // Other containers are not taken for a sample, even when FFmpeg could read them.
  DecodedAudio audio;
  EXPECT_NE(decodeBuffer(readBytes(sharedCatalogue().Pieces[0].File), "amr", DecodeLimits{60}, audio), "");
}

TEST(DamagedInput, DecodingStopsAtItsLengthLimit) {
  DecodedAudio audio;
  ASSERT_EQ(decodeFile(sharedCatalogue().Pieces[0].File, DecodeLimits{3.5}, audio), "");
  EXPECT_EQ(audio.Samples.size(), size_t{28000});
  ASSERT_EQ(decodeFile(sharedCatalogue().Pieces[0].File, DecodeLimits{}, audio), "");
  EXPECT_NEAR(static_cast<double>(audio.Samples.size()) / kAnalysisRate, 45.0, 0.05);
}

}  // namespace
}  // namespace zuk::recog::test
