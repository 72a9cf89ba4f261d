// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/sound_record.h"

#include "support/file_names.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <sndfile.h>
#include <vector>

namespace {

constexpr unsigned kRate = 44100;
constexpr int kChannels = 2;

// Captures `frames` frames into `samples`, a period at a time: one read for more than the
// device's buffer is not served by every device (ALSA's file plugin returns silence). An overrun
// or a suspend is recovered; false when the device fails beyond that.
bool capture(snd_pcm_t* pcm, std::vector<short>& samples, snd_pcm_uframes_t frames) {
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (snd_pcm_get_params(pcm, &buffer, &period) < 0 || period == 0) period = 1024;
  samples.assign(frames * kChannels, 0);
  snd_pcm_uframes_t done = 0;
  int failures = 0;
  while (done < frames) {
    const snd_pcm_uframes_t want = std::min(period, frames - done);
    snd_pcm_sframes_t got = snd_pcm_readi(pcm, samples.data() + done * kChannels, want);
    if (got < 0) {
      // A device that keeps failing is not recording, whatever recovery says.
      if (++failures > 100 || snd_pcm_recover(pcm, int(got), 1) < 0) return false;
      continue;
    }
    failures = 0;
    done += snd_pcm_uframes_t(got);
  }
  return true;
}

bool save(const QString& ToFile, const std::vector<short>& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = kChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // The recording is a working file: its user's alone, also when an older one is overwritten.
  const int fd = ::open(zuk::toFileBytes(ToFile.toStdU16String()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  if (SNDFILE* f = ok ? sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE) : nullptr) {
    sf_count_t frames = sf_count_t(samples.size() / kChannels);
    ok = sf_writef_short(f, samples.data(), frames) == frames;
    ok = sf_close(f) == 0 && ok;
  } else {
    ok = false;
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

int SoundRecord(int Duration, const QString& ToFile) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, 0) < 0) return 1;
  int result = 0;
  std::vector<short> samples;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kChannels, kRate, 1, 500000) < 0)
    result = 2;  // opened, but no capture in this format: the microphone is not usable
  else if (!capture(pcm, samples, snd_pcm_uframes_t(kRate) * unsigned(Duration > 0 ? Duration : 0) / 1000))
    result = 2;
  snd_pcm_close(pcm);
  if (result == 0 && !save(ToFile, samples)) result = 3;
  return result;
}
