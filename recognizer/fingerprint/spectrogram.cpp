// SPDX-License-Identifier: GPL-3.0-or-later
#include "recognizer/fingerprint/spectrogram.h"

#include <fftw3.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace zuk::recog {
namespace {

// FFTW's planner is not thread-safe; plans are made under this lock, executed freely.
std::mutex plannerLock;

// Deleter that hands a buffer from fftwf_malloc back to fftwf_free, so both buffers are released
// even when a later step throws.
struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
// FFTW lets several threads execute plans at once but not make or destroy them, so destroying a
// plan takes the same lock as making one.
struct PlanFree {
  void operator()(fftwf_plan_s* p) const {
    std::lock_guard<std::mutex> hold(plannerLock);
    fftwf_destroy_plan(p);
  }
};

}  // namespace

size_t forEachPowerSpectrum(std::span<const float> Samples, int FrameSize, int Hop,
                            const std::function<void(size_t, const float*)>& Visit) {
  const auto size = static_cast<size_t>(FrameSize);
  // Audio shorter than one frame, or a hop of zero or less, gives no frames, and Visit is never
  // called.
  if (Samples.size() < size || Hop <= 0) return 0;
  // Counts only whole frames. For example, 8000 samples with FrameSize 512 and Hop 256 give (8000
  // - 512) / 256 + 1 = 30 frames, and the last one starts at sample 7424.
  const size_t frames = (Samples.size() - size) / static_cast<size_t>(Hop) + 1;
  // A real-to-complex transform yields only the non-redundant half of the spectrum, so 512 samples
  // give 257 bins.
  const size_t bins = size / 2 + 1;

  std::unique_ptr<float, FftwFree> in(static_cast<float*>(fftwf_malloc(sizeof(float) * size)));
  std::unique_ptr<fftwf_complex, FftwFree> spec(static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * bins)));
  if (!in || !spec) throw std::bad_alloc();
  std::unique_ptr<fftwf_plan_s, PlanFree> plan;
  {
    std::lock_guard<std::mutex> hold(plannerLock);
    // The plan is bound to these two buffers, which is why each frame is copied into in and read
    // out of spec.
    plan.reset(fftwf_plan_dft_r2c_1d(FrameSize, in.get(), spec.get(), FFTW_ESTIMATE));
  }
  if (!plan) throw std::bad_alloc();

  std::vector<float> window(size), power(bins);
  // Periodic Hann window: dividing by FrameSize rather than FrameSize - 1 puts a zero only at the
  // first sample.
  for (size_t i = 0; i < size; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / FrameSize));
  for (size_t f = 0; f < frames; ++f) {
    const float* src = Samples.data() + f * static_cast<size_t>(Hop);
    for (size_t i = 0; i < size; ++i) in.get()[i] = src[i] * window[i];
    fftwf_execute(plan.get());
    for (size_t b = 0; b < bins; ++b) {
      const float re = spec.get()[b][0], im = spec.get()[b][1];
      power[b] = re * re + im * im;
    }
    // The power buffer is overwritten for the next frame, so Visit must copy whatever it keeps
    // before it returns.
    Visit(f, power.data());
  }
  return frames;
}

Spectrogram computeSpectrogram(std::span<const float> Samples) {
  Spectrogram out;
  if (Samples.size() < static_cast<size_t>(kFrameSize)) return out;
  // Uses the same frame count as forEachPowerSpectrum, so every visited row already fits in
  // LogPower.
  out.Frames = (Samples.size() - kFrameSize) / kHopSize + 1;
  out.LogPower.resize(out.Frames * kBinCount);
  forEachPowerSpectrum(Samples, kFrameSize, kHopSize, [&](size_t f, const float* power) {
    float* row = out.LogPower.data() + f * kBinCount;
    // The small floor keeps the log finite in silent bins, which bottom out near -23.
    for (int b = 0; b < kBinCount; ++b) row[b] = std::log(power[b] + 1e-10f);
  });
  return out;
}

}  // namespace zuk::recog
