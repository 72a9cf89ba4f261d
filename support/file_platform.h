// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer for files: sharing through open-file-description locks, exclusive
// temporary files, atomic replacement and renaming that never replaces an existing file.
#pragma once
#include <string>

#include "support/shared_file.h"

namespace zuk {

// Takes an open-file-description lock of `type` (F_RDLCK, F_WRLCK) on the whole file, without
// waiting; false when another opener's lock keeps it out.
bool lockWhole(int fd, short type);

// Opens an existing file (no create) as SharedFile::open does, for a caller that works on the
// descriptor itself (which then blocks like any other). Returns the descriptor, or -1 with errno
// set; a lock that cannot be had gives -1 with errno EAGAIN (the sharing violation).
int openShared(const std::string& path, Access access, Share share);

// A new file for building content that will take the name `target`: created in target's folder
// without a name (O_TMPFILE), so that an interrupted build leaves nothing behind, or, where the
// file system has no unnamed files, under a short unique name there (".zuk-XXXXXXXX.tmp", short
// whatever the length of target's name). Returns the descriptor (read/write, write-locked) with
// `name` empty for an unnamed file or set to the name chosen; -1 with errno on failure.
int createBeside(const std::string& target, std::string& name);
// Flushes the file built through createBeside and puts it in target's place with one rename,
// keeping target's owner, group and permission bits; the directory is flushed after. An unnamed
// file is first given a short unique name for the rename. False on failure: target unchanged, no
// name of ours left. The descriptor stays open (its lock held until the caller closes it).
bool replaceWith(int fd, const std::string& name, const std::string& target);
// Flushes the file built through createBeside and gives it the name `target` unless a file of
// that name exists (never replaced); its permission bits follow the umask. False on failure, with
// no name of ours left.
bool publishAs(int fd, const std::string& name, const std::string& target);
// Deletes a temporary file's name (nothing for an unnamed one).
void discardTemporary(const std::string& name);

// Whether a file of that name exists: a regular file, a folder, anything else, or (with
// followLinks false) a symbolic link whatever it points to. False with errno set otherwise.
bool nameExists(const std::string& path, bool followLinks = false);
// Whether the name stands for a regular file (a link is followed).
bool isRegularFile(const std::string& path);

// Moves `from` to `to` unless `to` exists; an existing file is never replaced.
bool renameNoReplace(const std::string& from, const std::string& to);

// Copies `length` bytes from inFd at inOffset to outFd at outOffset through the kernel
// (copy_file_range), falling back to large buffers. Returns the bytes copied.
long long copyRange(int inFd, long long inOffset, int outFd, long long outOffset, long long length);

// The file name with its extension (after the last dot of the last component) replaced by `ext`
// (".tmp"), or with `ext` appended when it has none.
std::string changeFileExt(const std::string& path, const std::string& ext);

}  // namespace zuk
