// Reading ahead of the walk on threads of the DOS layer's own: the part the
// rest of the DOS layer calls. Private to the host layer.
#pragma once

#include <memory>

#include "dos_layer.h"

/// The listing of the directory `node`, when the threads have read it ahead
/// (or were about to: then it is read here, now), and it is the directory
/// the node has open (same device and inode). The caller caches it, with
/// the node's directory held. Null when there is none: the caller reads the
/// directory itself.
std::shared_ptr<dir_listing> take_read_ahead(const dir_node &node);

/// Gives back every directory the threads hold open, for the walk that ran
/// out of descriptors (false when there was nothing to give back).
bool give_back_read_ahead();
