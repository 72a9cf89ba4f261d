// SPDX-License-Identifier: GPL-3.0-or-later
// CRC-32 of ISO 3309 (the function zlib's crc32 computes): reflected polynomial 0xEDB88320,
// start value 0xFFFFFFFF, final complement, one table look-up per byte.
#pragma once
#include <array>
#include <cstdint>

#include "tags/tag_stream.h"

extern const std::array<uint32_t, 256> CRC32Table;

// Folds ByteCount bytes at P into the running CRCValue (no start value, no complement).
// ByteCount must be at least 1.
void CalcCRC32(const void* P, int32_t ByteCount, uint32_t& CRCValue);

// The CRC-32 of the stream's whole content. False (and CRCValue 0) for an empty stream.
bool CalculateStreamCRC32(zuk::MemoryStream& Stream, uint32_t& CRCValue);
