// The command line's words: which arguments open the windows and which run a command,
// and a command's arguments read into the request it asks for ("glimora convert ...",
// "glimora merge ...") or into the problem text and exit status it earns. Pure: nothing
// here reads a file, opens a display or prints; the command line (app/cli.h) does the
// input and output, and the checks that read files follow in the request's own terms
// (library/toolrequests.h). Any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "library/toolrequests.h"

namespace glimora {

// The exit statuses: done, the work failed (a file that cannot be read or written), the
// command line itself is wrong.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What a command line asks for.
struct ParsedCommand {
    enum class Kind {
        Problem,  // `problem` with `status`: nothing runs
        Help,     // print `text` as it is
        Version,  // print `text` as one line
        Convert,  // run `convert`
        Merge,    // build the source from `mergePaths`, then run `merge`
    };
    Kind kind = Kind::Problem;
    // The command as given ("convert", "merge", ...): the errors name it. Empty for an
    // unknown command, whose error names the program alone.
    QString command;
    QString problem;
    int status = kExitUsage;
    QString text;

    // Convert: the document and the save folder as absolute paths, zoom, extract. Merge:
    // the options (the screen left to the caller) and the save folder; its source is
    // still empty.
    ConvertRequest convert;
    MergeRequest merge;
    // --out as it was given: the messages about it name it so.
    QString outGiven;
    // Merge: the pictures and folders as they were given, in their order.
    QStringList mergePaths;
    // Merge --fit-screen: the caller takes the primary display's size (fitScreenSize).
    bool fitScreen = false;
};

// The program's own arguments after its name (Qt's switches set aside), as the system
// hands them over; `workingFolder` (absolute) is where relative paths start. An argument
// after the command that is no valid UTF-8 is refused, as it could not be named again.
ParsedCommand parseCommandLine(const QList<QByteArray>& arguments, const QString& workingFolder);

// The help texts: the program's, convert's and merge's.
QString mainHelpText();
QString convertHelpText();
QString mergeHelpText();

// The pictures and folders the desktop hands over ("Open with Glimora"): the arguments
// after the program's name when every one names an existing file or folder and the first
// is no command or option; else nothing. The windows then take them as if they had been
// dropped on the start window. Made absolute; reads only whether the paths exist.
QStringList pathsToOpen(const QStringList& arguments);

}  // namespace glimora
