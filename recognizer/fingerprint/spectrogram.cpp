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

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
struct PlanFree {
  void operator()(fftwf_plan_s* p) const {
    std::lock_guard<std::mutex> hold(plannerLock);
    fftwf_destroy_plan(p);
  }
};

}  // namespace

Spectrogram computeSpectrogram(const std::vector<float>& Samples) {
  Spectrogram out;
  if (Samples.size() < static_cast<size_t>(kFrameSize)) return out;
  out.Frames = (Samples.size() - kFrameSize) / kHopSize + 1;
  out.LogPower.resize(out.Frames * kBinCount);

  std::unique_ptr<float, FftwFree> in(static_cast<float*>(fftwf_malloc(sizeof(float) * kFrameSize)));
  std::unique_ptr<fftwf_complex, FftwFree> spec(
      static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kBinCount)));
  if (!in || !spec) throw std::bad_alloc();
  std::unique_ptr<fftwf_plan_s, PlanFree> plan;
  {
    std::lock_guard<std::mutex> hold(plannerLock);
    plan.reset(fftwf_plan_dft_r2c_1d(kFrameSize, in.get(), spec.get(), FFTW_ESTIMATE));
  }
  if (!plan) throw std::bad_alloc();

  float window[kFrameSize];
  for (int i = 0; i < kFrameSize; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kFrameSize));

  for (size_t f = 0; f < out.Frames; ++f) {
    const float* src = Samples.data() + f * kHopSize;
    for (int i = 0; i < kFrameSize; ++i) in.get()[i] = src[i] * window[i];
    fftwf_execute(plan.get());
    float* row = out.LogPower.data() + f * kBinCount;
    for (int b = 0; b < kBinCount; ++b) {
      float re = spec.get()[b][0], im = spec.get()[b][1];
      row[b] = std::log(re * re + im * im + 1e-10f);
    }
  }
  return out;
}

}  // namespace zuk::recog
