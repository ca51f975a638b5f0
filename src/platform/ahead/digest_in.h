// The digest of one file on a digest thread, through a reader of it in a
// directory the walk holds open. Private to the read-ahead.
#pragma once

#include "platform.h"
#include "platform/hosts/host.h"
#include "platform/hosts/host_digest.h"

/// The digest of `name` in `dir`, read in `block` (large_block bytes); false
/// with `error` set when it cannot be had, ENOMEM when memory ran out (the
/// walk then reads the file itself).
bool digest_in(host_directory &dir, const char *name, digest_kind kind, void *block, char (&text)[digest_text_size],
               int &error);
