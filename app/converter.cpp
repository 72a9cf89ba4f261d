#include "app/converter.h"

#include "support/console_runner.h"
#include "support/file_names.h"

#include <filesystem>

namespace zuk {

namespace {

std::u16string absoluteName(const std::u16string& FN) {
  std::error_code ec;
  auto p = std::filesystem::absolute(std::filesystem::path(toFileBytes(FN)), ec);
  return ec ? FN : fromFileBytes(p.string());
}

}  // namespace

std::vector<std::u16string> ConverterArguments(const std::u16string& FN, const std::u16string& sample) {
  return BuildArguments(std::u16string(CMD_LINE), {absoluteName(FN), sample});
}

}  // namespace zuk
