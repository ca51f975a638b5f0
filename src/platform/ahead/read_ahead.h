// The read-ahead (src/platform/ahead): the worker threads that read
// directories, compare files and compute digests ahead of the walk, and
// hand the walk the results where it would have done the work itself. It
// is built on the DOS layer and the host interface: it may include
// include/platform.h (part of which it implements), include/dos_match.h,
// the DOS layer's headers and platform/hosts/host.h and host_digest.h,
// never a host itself. Nothing outside this folder includes its headers:
// the DOS layer is handed what it asks of the threads (listings_ahead in
// platform/dos/dos_layer.h) when they start.
//
// This header: what the threads answer the DOS layer, handed to it by
// start_workers.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/dos_layer.h"

/// The listing of the directory `node`, when the threads have read it ahead
/// (or were about to: then it is read here, now), and it is the directory
/// the node has open (same device and inode). The caller caches it, with
/// the node's directory held. Null when there is none: the caller reads the
/// directory itself.
std::shared_ptr<dir_listing> take_read_ahead(const dir_node &node);

/// The directory `name` in `at` (host path `host`) as a thread opened it
/// to read it ahead, when the name still leads to that very directory;
/// null otherwise (the caller opens it itself). Its listing, taken with
/// take_read_ahead, needs no other look.
std::shared_ptr<host_directory> opened_ahead(host_directory &at, const char *name, const std::string &host);

/// Ends the threads for the rest of the walk, which ran out of descriptors,
/// and so gives back every directory and file they hold open (false when
/// none ran).
bool give_back_read_ahead();

/// Lets go of `thing` on a worker thread while the threads read ahead, else
/// here (let_go_later, for the DOS layer).
void let_go_on_workers(std::shared_ptr<void> thing);
