// The listing and the extract and test runs are not in this build yet. Until
// they are, a run says so in the log instead of leaving it empty.
#include "../shell/quorvane.h"
#include "runs.h"

static const char szRunsPending[] =
    "\r\nThis build of Quorvane cannot read archives yet.\r\n";

void ListArchive(char *) { WinPrint(szRunsPending); }

void ExtractArchive(char *, int) { WinPrint(szRunsPending); }
