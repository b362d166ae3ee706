// Substitutes for what the runs reach outside: the archive library (scripted),
// the log (recording), the message box and the password box (scripted).
#ifndef QUORVANE_TESTS_PROGRAM_DOUBLES_H
#define QUORVANE_TESTS_PROGRAM_DOUBLES_H

#include <string>
#include <vector>

struct ScriptedHeader {
    std::string name;
    unsigned int sizeLow = 0, sizeHigh = 0;
    int readResult = 0;          // non-zero: the header read gives this instead
    std::string comment;         // with cmtState 1, copied into the caller's buffer
    unsigned int cmtState = 0;
    int processResult = 0;
};

struct LibraryScript {
    unsigned int openResult = 0;
    unsigned int flags = 0;
    unsigned int cmtState = 0;
    std::string comment;
    std::vector<ScriptedHeader> headers; // read in order; after them ERAR_END_ARCHIVE
};

extern LibraryScript library;
extern std::vector<std::string> libraryCalls; // "open 0", "callback", "readex", "read", "process 1", "close"
extern std::string logText;                   // everything WinPrint wrote
extern std::vector<std::string> events;       // "print", "flush", "box", "inputbox", "clear", in order

struct BoxCall {
    std::string text, caption;
    unsigned int style;
};
extern std::vector<BoxCall> boxCalls;
extern int boxAnswer;
extern const char *inputBoxAnswer;          // null: cancelled

void ResetDoubles();

#endif
