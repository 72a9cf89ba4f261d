// SPDX-License-Identifier: GPL-3.0-or-later
// The converter: the external ffmpeg program that cuts the excerpt the service is sent. It reads
// the one file it is given and nothing else: only through the file protocol, and only with a
// demuxer that reads no further inputs (support/audio_inputs), so that a playlist or a
// concatenation list named like audio is refused before anything is converted or uploaded.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The converter's command line: the first "%s" is the audio file, the second the sample's path.
inline constexpr std::u16string_view CMD_LINE =
    u"FFMPEG -y -vn -i \"%s\" -ss 10 -acodec libopencore_amrnb -ac 1 -ar 8000 -ab 12.2k -t 15 -f amr \"%s\"";

namespace zuk {

// The arguments that make the converter list its demuxers ("ffmpeg -demuxers").
std::vector<std::u16string> DemuxerListingArguments();
// Runs the converter with those arguments; the lines it printed. Run once per process: a listing
// that names a demuxer is kept and given again.
std::vector<std::u16string> ListDemuxers();
// The demuxers of such a listing that the converter may use: all it names but those that read
// further inputs. Empty when the listing names none.
std::vector<std::string> AllowedDemuxers(const std::vector<std::u16string>& listing);

// The converter's arguments for one run: CMD_LINE with FN (made absolute, so that no name can be
// read as an option, a protocol or a list of inputs) and the sample's path, each one argument;
// the input limited to the file protocol and to the `demuxers` given.
std::vector<std::u16string> ConverterArguments(const std::u16string& FN, const std::u16string& sample,
                                               const std::vector<std::string>& demuxers);

}  // namespace zuk
