// Reading ahead of the walk on threads of the DOS layer's own: the part the
// rest of the DOS layer calls. Private to the host layer.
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

/// Lets go of what the walk no longer needs (a listing that left its cache,
/// the directory and the planned pairs it held): on a worker thread when
/// threads read ahead, here otherwise.
void let_go_later(std::shared_ptr<void> thing);
