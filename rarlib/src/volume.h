// Names of the volumes of a multi-volume set.
#ifndef RARLIB_VOLUME_H
#define RARLIB_VOLUME_H

#include <string>

namespace rarlib {

// The volume after `name`. New naming counts the digits in front of the
// extension up (name.part09.rar, name.part10.rar); the older one goes
// name.rar, name.r00, name.r01, ... name.r99, name.s00.
std::string NextVolumeName(const std::string &name, bool newNaming);

} // namespace rarlib

#endif
