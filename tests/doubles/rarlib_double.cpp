// A stand-in unrar.dll for tests that need the program to load but read no
// archive: every open fails as "cannot open".
#include "../../archive/rarlib.h"

extern "C" {

HANDLE RARAPI RAROpenArchiveEx(struct RAROpenArchiveDataEx *data)
{
    data->OpenResult = ERAR_EOPEN;
    return NULL;
}

int RARAPI RARCloseArchive(HANDLE) { return ERAR_ECLOSE; }

int RARAPI RARReadHeader(HANDLE, struct RARHeaderData *) { return ERAR_BAD_ARCHIVE; }

int RARAPI RARReadHeaderEx(HANDLE, struct RARHeaderDataEx *) { return ERAR_BAD_ARCHIVE; }

int RARAPI RARProcessFile(HANDLE, int, char *, char *) { return ERAR_BAD_ARCHIVE; }

void RARAPI RARSetCallback(HANDLE, UNRARCALLBACK, LPARAM) {}
}
