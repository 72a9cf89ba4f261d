// SPDX-License-Identifier: GPL-3.0-or-later
// Runs an external console program without a shell, captures its standard output and standard
// error through one pipe, and hands the text back line by line to a callback or as one text.
#pragma once
#include <functional>
#include <string>
#include <vector>

constexpr int BufferSize = 255;     // most bytes taken from the pipe by one read
constexpr int Delta = 1024;         // growth step of MuteCRTerminatedLines' output
constexpr char16_t NativeLineFeed = 10;
constexpr char16_t NativeCarriageReturn = 13;
constexpr int ABORT_EXIT_CODE = 1223;  // reported for a program the runner terminated

using TBuffer = unsigned char[BufferSize + 1];
using TTextHandler = std::function<void(const std::u16string& line)>;

// Runs CommandLine (program name first, split into arguments by the Windows rules) and returns
// its exit code. The program gets descriptors 0, 1 and 2 and no others; the files it creates are
// its user's alone (umask 077 added, since what ZUK's programs write are working files). It
// reads /dev/null as its input and ends when this process ends
// (killed with it, or on SIGTERM, SIGINT or SIGHUP while those keep their default action); -1 when it could not be started or its exit code could not be read. Each output
// line goes to OutputLineCallback. AbortPtr, when given, is set false once the program runs; the
// runner terminates the program as soon as it finds the flag true between two reads.
int ExecuteWithCallback(const std::u16string& CommandLine, bool RawOutput, bool* AbortPtr,
                        const TTextHandler& OutputLineCallback);
// The same with an argument vector: every element reaches the program as exactly one argument.
int ExecuteWithCallback(const std::vector<std::u16string>& Arguments, bool RawOutput, bool* AbortPtr,
                        const TTextHandler& OutputLineCallback);

// The general form: without a callback the output is appended to Output (filtered through
// MuteCRTerminatedLines unless RawOutput); with one, Output is untouched.
int InternalExecute(const std::u16string& CommandLine, std::u16string& Output, bool RawOutput, bool* AbortPtr,
                    const TTextHandler& OutputLineCallback);
int InternalExecute(const std::vector<std::u16string>& Arguments, std::u16string& Output, bool RawOutput,
                    bool* AbortPtr, const TTextHandler& OutputLineCallback);

// Keeps of each line only what a console would finally show; every line ends in CR LF.
std::u16string MuteCRTerminatedLines(const std::u16string& RawOutput);
bool CharIsReturn(char16_t C);
void ResetMemory(void* P, int Size);

namespace zuk {

// Splits a command line as Windows programs do: blanks separate, double quotes group, "" inside
// quotes is one quote, 2n backslashes before a quote give n and the quote groups, 2n+1 give n and
// a literal quote; the program name (first element) ends at its closing quote, without escapes.
std::vector<std::u16string> SplitCommandLine(const std::u16string& CommandLine);

// Splits a command-line template, then replaces the "%s" placeholders in order with Values, each
// inside the one argument that holds it. A value can never add, split or remove arguments.
std::vector<std::u16string> BuildArguments(const std::u16string& Template, const std::vector<std::u16string>& Values);

// Finds a program as a command line names it: a name holding "/" as written; otherwise in the
// program directory, then each absolute directory of PATH (never the current folder), trying in
// each the name as written, then in lower case. Empty when no executable file was found.
std::string FindProgram(const std::string& Name);

}  // namespace zuk
