// Platform-free pieces of start-up: the command tail, its split, the texts.
#ifndef QUORVANE_SHELL_STARTUP_H
#define QUORVANE_SHELL_STARTUP_H

// The command tail of a raw process command line: the program name and the
// blanks and tabs around it are skipped, nothing else is touched.
const char *CommandTail(const char *commandLine);

enum TailAction {
    TAIL_ABOUT,    // fewer than two characters: show the about box
    TAIL_RUN,      // mode letter and archive path taken
    TAIL_TOO_LONG  // the path does not fit the archive-path buffer
};

// Splits a tail into the mode letter (paramOut, 2 bytes) and the archive path
// (fileOut, MAX_ARCHIVE_PATH + 1 bytes). Nothing is written unless it fits.
TailAction SplitTail(const char *tail, char *paramOut, char *fileOut);

enum ModeRun { MODE_EXTRACT, MODE_TEST, MODE_LIST, MODE_INVALID };

// What the mode letter asks for; a to z are folded to upper case.
ModeRun ModeOf(char letter);

// Texts composed with vstrcopy; the caller frees them.
char *AboutText(void);
char *WindowTitle(void);

extern const char szPathTooLong[];
extern const char szInvalidParameter[];

#endif
