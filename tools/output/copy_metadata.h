// What a copied entry keeps of its input besides its content: owner, mode and times, given last;
// and whether a file changed while it was read for its copy.
#pragma once

struct output_copy;
struct stat;

// Whether the file open at fd differs from before in size, modification or change time: read
// while it changed (best effort: a change within the clock's grain goes unseen).
bool changed_since(int fd, const struct stat &before);

// Gives every copied entry but the root its input's owner (where the tool may), mode and times:
// after the content, files before their directories, ownership before set-id bits.
void restore_metadata(const output_copy &copy);
// The same for the root, once it is published as name in directory: a read-only root could not
// be moved into place (a directory's rename writes its "..").
void restore_root_metadata(const output_copy &copy, int directory, const char *name);
