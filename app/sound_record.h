// SPDX-License-Identifier: GPL-3.0-or-later
// Records sound from the default capture device (ALSA "default": 16-bit, 44100 Hz, 2 channels)
// and saves it as a WAVE file.
#pragma once
#include <QString>

// Records Duration milliseconds and saves them under ToFile. Blocks for the whole recording.
// 0 success; 1 the recording device could not be opened; 2 recording failed; 3 saving failed.
int SoundRecord(int Duration, const QString& ToFile);
