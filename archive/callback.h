// The one handler the program gives the archive library: it asks the user
// for a missing volume or a password.
#ifndef QUORVANE_ARCHIVE_CALLBACK_H
#define QUORVANE_ARCHIVE_CALLBACK_H

#include <stddef.h>

#include "rarlib.h"

int RARCB CallbackProc(UINT msg, LPARAM userData, LPARAM p1, LPARAM p2);

// The volume prompt for a volume name, malloc'd.
char *VolumePromptText(const char *volumeName);

// Appends text behind what buffer (size bytes) already holds, cut so that
// the terminator stays inside it.
void JoinPassword(char *buffer, size_t size, const char *text);

#endif
