// The converter: the external ffmpeg program that cuts the excerpt the service is sent.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The converter's command line: the first "%s" is the audio file, the second the sample's path.
inline constexpr std::u16string_view CMD_LINE =
    u"FFMPEG -y -vn -i \"%s\" -ss 10 -acodec libopencore_amrnb -ac 1 -ar 8000 -ab 12.2k -t 15 -f amr \"%s\"";

namespace zuk {

// The converter's arguments for one run: CMD_LINE with FN (made absolute, so that no name can be
// read as an option, a protocol or a list of inputs) and the sample's path, each one argument.
std::vector<std::u16string> ConverterArguments(const std::u16string& FN, const std::u16string& sample);

}  // namespace zuk
