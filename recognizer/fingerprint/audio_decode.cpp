// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/fingerprint/audio_decode.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "support/audio_inputs.h"

namespace zuk::recog {
namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct FormatCloser {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecCloser {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct SwrCloser {
  void operator()(SwrContext* p) const { swr_free(&p); }
};
struct FrameCloser {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct IoCloser {
  void operator()(AVIOContext* p) const {
    if (p) av_freep(&p->buffer);
    avio_context_free(&p);
  }
};

struct FileCloser {
  void operator()(AVIOContext* p) const { avio_closep(&p); }
};

// A demuxer that reads the files or addresses a text names, or opens its input by name itself:
// indexing one file must read only that file (the rule every reader of audio in ZUK keeps).
bool namesOtherInputs(const AVInputFormat* format) {
  return (format->flags & AVFMT_NOFILE) || zuk::ReadsFurtherInputs(format->name);
}

// Every input a demuxer would open beside the one it was given is refused, whatever the format.
int refuseFurtherInputs(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Opens the container of Format (probed when null) over Io, which the caller keeps and closes.
std::string openContainer(AVIOContext* io, const AVInputFormat* format,
                          std::unique_ptr<AVFormatContext, FormatCloser>& out) {
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return "out of memory";
  raw->pb = io;
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = &refuseFurtherInputs;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", std::string(zuk::InputProtocols).c_str(), 0);
  int err = avformat_open_input(&raw, nullptr, format, &options);  // frees raw on failure
  av_dict_free(&options);
  if (err < 0) return avError(err);
  out.reset(raw);
  return {};
}

// A read-only view of bytes in memory offered to libavformat as its input.
struct MemoryInput {
  std::string_view Bytes;
  size_t Position = 0;

  static int read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MemoryInput*>(opaque);
    size_t left = self->Bytes.size() - self->Position;
    if (left == 0) return AVERROR_EOF;
    size_t n = std::min(left, static_cast<size_t>(size));
    std::memcpy(buffer, self->Bytes.data() + self->Position, n);
    self->Position += n;
    return static_cast<int>(n);
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MemoryInput*>(opaque);
    int64_t size = static_cast<int64_t>(self->Bytes.size());
    if (whence & AVSEEK_SIZE) return size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<int64_t>(self->Position); break;
      case SEEK_END: base = size; break;
      default: return AVERROR(EINVAL);
    }
    int64_t target = base + offset;
    if (target < 0 || target > size) return AVERROR(EINVAL);
    self->Position = static_cast<size_t>(target);
    return target;
  }
};

void copyMetadata(const AVDictionary* dict, std::map<std::string, std::string>& out) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    std::string key = e->key;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.emplace(key, e->value);  // the container's tags come first and win
  }
}

// Opens the decoder of the best audio stream of an opened container; copies the container's and
// the stream's tags into Out.
std::string openAudioStream(AVFormatContext* fmt, DecodedAudio& out, int& stream,
                            std::unique_ptr<AVCodecContext, CodecCloser>& dec) {
  int err = avformat_find_stream_info(fmt, nullptr);
  if (err < 0) return "cannot read the stream information: " + avError(err);
  const AVCodec* codec = nullptr;
  stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || codec == nullptr) return "no audio stream";
  AVStream* st = fmt->streams[stream];
  copyMetadata(fmt->metadata, out.Metadata);
  copyMetadata(st->metadata, out.Metadata);

  dec.reset(avcodec_alloc_context3(codec));
  if (!dec) return "out of memory";
  if ((err = avcodec_parameters_to_context(dec.get(), st->codecpar)) < 0) return "bad codec parameters: " + avError(err);
  if ((err = avcodec_open2(dec.get(), codec, nullptr)) < 0) return "cannot open the decoder: " + avError(err);
  if (dec->sample_rate <= 0) return "unknown sample rate";
  if (dec->ch_layout.nb_channels <= 0) av_channel_layout_default(&dec->ch_layout, 1);
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    int channels = dec->ch_layout.nb_channels;
    av_channel_layout_uninit(&dec->ch_layout);
    av_channel_layout_default(&dec->ch_layout, channels);
  }
  return {};
}

// Decoded frames resampled to mono at kAnalysisRate into a list of samples, up to a limit.
class MonoSamples {
 public:
  MonoSamples(std::vector<float>& out, double maxSeconds)
      : Out(out), MaxSamples(static_cast<size_t>(std::max(0.0, maxSeconds) * kAnalysisRate)) {}

  std::string setUp(AVCodecContext* dec) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    int err = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, kAnalysisRate, &dec->ch_layout, dec->sample_fmt,
                                  dec->sample_rate, 0, nullptr);
    Swr.reset(raw);
    if (err < 0 || !Swr || (err = swr_init(Swr.get())) < 0) return "cannot set up resampling: " + avError(err);
    return {};
  }
  bool full() const { return Full; }

  // Resamples Count input samples (none: what the resampler still holds).
  std::string add(const uint8_t** data, int count) {
    int room = swr_get_out_samples(Swr.get(), count);
    if (room < 0) return "resampling failed";
    Chunk.resize(static_cast<size_t>(room) + 16);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(Chunk.data())};
    int got = swr_convert(Swr.get(), outPlanes, static_cast<int>(Chunk.size()), data, count);
    if (got < 0) return "resampling failed: " + avError(got);
    size_t take = std::min(static_cast<size_t>(got), MaxSamples - Out.size());
    Out.insert(Out.end(), Chunk.begin(), Chunk.begin() + static_cast<long>(take));
    if (Out.size() >= MaxSamples) Full = true;
    return {};
  }

  // Takes every frame the decoder has ready.
  std::string drain(AVCodecContext* dec, AVFrame* frame) {
    while (!Full) {
      int r = avcodec_receive_frame(dec, frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return "decoding failed: " + avError(r);
      std::string e = add(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      av_frame_unref(frame);
      if (!e.empty()) return e;
    }
    return {};
  }

 private:
  std::vector<float>& Out;
  const size_t MaxSamples;
  std::unique_ptr<SwrContext, SwrCloser> Swr;
  std::vector<float> Chunk;
  bool Full = false;
};

// Decodes the best audio stream of an opened container, resampling to mono at kAnalysisRate.
std::string decodeOpened(AVFormatContext* fmt, const DecodeLimits& limits, DecodedAudio& out) {
  int stream = -1;
  std::unique_ptr<AVCodecContext, CodecCloser> dec;
  if (std::string e = openAudioStream(fmt, out, stream, dec); !e.empty()) return e;
  MonoSamples samples(out.Samples, limits.MaxSeconds);
  if (std::string e = samples.setUp(dec.get()); !e.empty()) return e;
  std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
  if (!frame || !packet) return "out of memory";

  int badPackets = 0;
  while (!samples.full()) {
    int r = av_read_frame(fmt, packet.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      if (out.Samples.empty()) return "cannot read the audio: " + avError(r);
      break;  // a damaged tail keeps what was decoded before it
    }
    if (packet->stream_index == stream) {
      r = avcodec_send_packet(dec.get(), packet.get());
      if (r < 0 && r != AVERROR(EAGAIN) && ++badPackets > 64) {
        av_packet_unref(packet.get());
        return "decoding failed: " + avError(r);
      }
    }
    av_packet_unref(packet.get());
    if (std::string e = samples.drain(dec.get(), frame.get()); !e.empty()) return e;
  }
  if (!samples.full()) {
    avcodec_send_packet(dec.get(), nullptr);
    if (std::string e = samples.drain(dec.get(), frame.get()); !e.empty()) return e;
    if (!samples.full())
      if (std::string e = samples.add(nullptr, 0); !e.empty()) return e;  // flush the resampler
  }
  if (out.Samples.empty()) return "no audio decoded";
  return {};
}

// FFmpeg's own notes (an AMR file's estimated duration, each damaged frame of a bad upload)
// stay out of the output; decoding failures are reported by the callers.
const int kQuietByDefault = (av_log_set_level(AV_LOG_FATAL), 0);

}  // namespace

std::string decodeFile(const std::string& Path, const DecodeLimits& Limits, DecodedAudio& Out) {
  Out = {};
  // The name is taken as a file's name whatever it looks like ("concat:a|b", "http://..."), and
  // nothing but the file protocol may open it.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", std::string(zuk::InputProtocols).c_str(), 0);
  AVIOContext* rawIo = nullptr;
  int err = avio_open2(&rawIo, ("file:" + Path).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (err < 0) return "cannot open: " + avError(err);
  std::unique_ptr<AVIOContext, FileCloser> io(rawIo);
  const AVInputFormat* format = nullptr;
  if ((err = av_probe_input_buffer2(io.get(), &format, Path.c_str(), nullptr, 0, 0)) < 0 || format == nullptr)
    return "cannot open: " + avError(err < 0 ? err : AVERROR_INVALIDDATA);
  if (namesOtherInputs(format))
    return std::string("a playlist or list of other files (") + format->name + "), not audio";
  std::unique_ptr<AVFormatContext, FormatCloser> fmt;
  if (std::string e = openContainer(io.get(), format, fmt); !e.empty()) return "cannot open: " + e;
  return decodeOpened(fmt.get(), Limits, Out);
}

std::string decodeBuffer(std::string_view Bytes, const char* FormatName, const DecodeLimits& Limits,
                         DecodedAudio& Out) {
  Out = {};
  const AVInputFormat* forced = nullptr;
  if (FormatName != nullptr) {
    forced = av_find_input_format(FormatName);
    if (forced == nullptr) return std::string("unknown format ") + FormatName;
  }
  MemoryInput input{Bytes, 0};
  constexpr int kIoBuffer = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (buffer == nullptr) return "out of memory";
  std::unique_ptr<AVIOContext, IoCloser> io(
      avio_alloc_context(buffer, kIoBuffer, 0, &input, &MemoryInput::read, nullptr, &MemoryInput::seek));
  if (!io) {
    av_free(buffer);
    return "out of memory";
  }
  std::unique_ptr<AVFormatContext, FormatCloser> fmt;
  if (std::string e = openContainer(io.get(), forced, fmt); !e.empty()) return "not readable audio: " + e;
  return decodeOpened(fmt.get(), Limits, Out);
}

void quietDecoderLog(bool Silent) { av_log_set_level(Silent ? AV_LOG_QUIET : AV_LOG_ERROR); }

}  // namespace zuk::recog
