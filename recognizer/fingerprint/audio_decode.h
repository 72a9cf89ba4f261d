// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding audio with FFmpeg's libraries into the form the fingerprints are taken from:
// 32-bit float samples, one channel, 8000 samples per second (the rate of the uploaded samples).
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zuk::recog {

inline constexpr int kAnalysisRate = 8000;

struct DecodedAudio {
  std::vector<float> Samples;                     // mono, kAnalysisRate per second
  std::map<std::string, std::string> Metadata;   // container and stream tags, keys in lower case
};

struct DecodeLimits {
  double MaxSeconds = 30 * 60;  // decoding stops after this much audio
};

// Decodes the first audio stream of a file. Returns empty text on success, else the reason.
std::string decodeFile(const std::string& Path, const DecodeLimits& Limits, DecodedAudio& Out);

// Decodes audio held in memory. FormatName, when given, is the only container format accepted
// (e.g. "amr"); without it the format is probed. Returns empty text on success, else the reason.
std::string decodeBuffer(std::string_view Bytes, const char* FormatName, const DecodeLimits& Limits,
                         DecodedAudio& Out);

// FFmpeg writes nothing but fatal errors to standard error by default; Silent false lets its
// error messages through as well, Silent true not even the fatal ones.
void quietDecoderLog(bool Silent);

}  // namespace zuk::recog
