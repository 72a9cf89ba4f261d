// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/fingerprint/audio_probe.h"

#include <string>

#include "support/audio_inputs.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace zuk::recog {
namespace {

// A playlist or a list of other files would open those: here nothing but the one file is read.
int refuseFurtherInputs(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

bool holdsAudio(const std::string& Path) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", std::string(zuk::InputProtocols).c_str(), 0);
  AVIOContext* io = nullptr;
  int err = avio_open2(&io, ("file:" + Path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (err < 0) return false;
  bool audio = false;
  AVFormatContext* fmt = avformat_alloc_context();
  if (fmt != nullptr) {
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->io_open = &refuseFurtherInputs;
    if (avformat_open_input(&fmt, Path.c_str(), nullptr, nullptr) >= 0) {  // frees fmt on failure
      // A list or playlist is not audio, whatever its entries would be.
      if (!zuk::ReadsFurtherInputs(fmt->iformat->name))
        for (unsigned i = 0; i < fmt->nb_streams && !audio; ++i)
          audio = fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      avformat_close_input(&fmt);
    }
  }
  avio_closep(&io);
  return audio;
}

}  // namespace zuk::recog
