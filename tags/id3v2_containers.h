// SPDX-License-Identifier: GPL-3.0-or-later
// The ID3v2 tag chunk of RIFF/WAVE, RF64/WAVE and AIFF/AIFC files: making room for a new or
// larger tag, and cutting the chunk out.
//
// Every function first runs all the checks that can refuse it, then builds the changed file in
// a new file beside it that has no name until it replaces the file (support/file_rewrite.h):
// the chunk's changes are splices of the file. Removal puts the new file in place itself; Create and Update
// leave it open in `NewFile`, positioned at the room made for the tag, so that the writer puts
// the tag there and commits the whole file with one atomic rename. The original file is never
// written by these functions. A temporary file that cannot be created gives
// ID3V2LIBRARY_ERROR_WRITING_FILE; a read or write that fails while the new file is built gives
// ID3V2LIBRARY_ERROR.
//
// Chunk sizes written are even; a new chunk starts at an even offset (a zero byte goes before
// it when the insertion point is odd).
#pragma once
#include <cstdint>
#include <string>

#include "tags/id3v2_replace.h"
#include "tags/tag_stream.h"

// Create: the container has no tag chunk. `TagStream` is the working stream on `FileName`. On 0
// the new file in NewFile holds a zero-filled tag chunk of at least WriteTagTotalSize +
// PaddingToWrite bytes at the end of the container's declared content, and NewFile's stream
// stands at its first data byte.
int RIFFCreateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PaddingToWrite, zuk::FileReplacement& NewFile);
int RF64CreateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PaddingToWrite, zuk::FileReplacement& NewFile);
int AIFFCreateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PaddingToWrite, zuk::FileReplacement& NewFile);

// Update: the first tag chunk ("id3 " or "ID3 ") holds a tag of PreviousTagSize bytes that is too
// small (or bytes that are no tag: PreviousTagSize is then the chunk's size), or further tag
// chunks follow it. On 0 that chunk, in the new file, is enlarged and zero-filled in its place,
// every further tag chunk is left out, and NewFile's stream stands at its first data byte.
int RIFFUpdateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PreviousTagSize, int64_t PaddingToWrite, zuk::FileReplacement& NewFile);
int RF64UpdateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PreviousTagSize, int64_t PaddingToWrite, zuk::FileReplacement& NewFile);
int AIFFUpdateID3v2(const std::string& FileName, zuk::FileStream& TagStream, int64_t WriteTagTotalSize,
                    int64_t PreviousTagSize, int64_t PaddingToWrite, zuk::FileReplacement& NewFile);

// Remove: opens the file with no sharing and cuts every tag chunk out (header, data and the pad
// byte of an odd size); the container shrinks by as much.
int RemoveRIFFID3v2(const std::string& FileName);
int RemoveRF64ID3v2(const std::string& FileName);
int RemoveAIFFID3v2(const std::string& FileName);
