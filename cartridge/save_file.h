#pragma once
// The battery save on disk: read without blocking, written so that no failure
// and no interruption can cost the player the previous save, and never through
// a link to something that is not a save.
#include <string>
#include "core/types.h"

// Reads up to `bytes` from the save at `path` into `into`. A missing file reads
// nothing and is no problem; otherwise a file that cannot be read (a directory,
// no permission, not a regular file, a read error) sets *problem.
void ReadSaveFile(const std::string& path, u8* into, int bytes, std::string* problem);

// Writes `bytes` to the save at `path`. Normally a new file beside the old one
// is synced and renamed over it, keeping the old file's permission bits. A link
// is followed to its target when the target is named "*.sav" (else nothing is
// written); a file with other hard links, or in a directory that refuses new
// files, is overwritten in place. Returns false with a one-line *error naming
// the file.
bool WriteSaveFile(const std::string& path, const u8* data, int bytes, std::string* error);

// A new file beside `path` (no link followed), synced and renamed over it, so
// that an interrupted write leaves the old file whole. keepMode >= 0 gives the
// new file those permission bits. On failure *what names the step, *err is its
// errno, and *created tells whether the directory took the new file at all.
bool ReplaceFileWhole(const std::string& path, const u8* data, int bytes, int keepMode, bool* created,
                      const char** what, int* err);

// Whether two paths name the same existing file (links followed).
bool SameFile(const std::string& a, const std::string& b);

// Called, when set, once a new save is complete and synced in its temporary
// file and just before it replaces the old one: lets tests stop or kill the
// process at the one moment an interrupted save could matter.
extern void (*SaveReplaceHook)(const char* temporaryPath);
