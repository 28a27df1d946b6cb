#pragma once
// The rewrites an outgoing file may get in its outbox folder before it is
// sent: the CNC102 header and trailer records, this client's sender code
// and the centre's receiver code in a PREMFT header, and an EDIFACT
// interchange joined into one line.
//
// A rewrite builds the new content in a work file of its own in the
// folder's hidden work folder, writes it to disk and only then puts it in
// the file's place with one rename. It reads the file once, front to back,
// and writes the new content as it goes, so it holds a few hundred KiB
// whatever the size of the file or of its lines. Whatever fails or kills the program on
// the way, the file stays under its own name, either untouched or wholly
// rewritten; a work file left by a killed run is never read back.

#include <ctime>
#include <stdexcept>
#include <string>

namespace mv {

class Logs;

// A PREMFT header record that lacks the sender or receiver field; the file
// is left as it was.
class EPremftHeaderError : public std::runtime_error {
public:
    explicit EPremftHeaderError(const std::string& path);
};

// "00:CNC102:CNC102:9:<sender>:CUSTOM:yyyymmddhhnn:CNNGB'" for the given local time.
std::string Cnc102HeaderRecord(const std::string& senderCode, const std::tm& localTime);

// Gives a file of the CNC102 folder the header record (stamped now) and a
// trailer record with the line count; empty lines are dropped. A file whose
// first line begins "00" or "UN" already has its header and is left alone.
// Logs "INFO:File-><path> Add File Head Successfully!" after a rewrite.
void AddCnc102Head(const std::string& path, const std::string& senderCode, Logs& log);

// Writes senderCode and "ZEMRA" into fields 4 and 5 of a "00:" header
// record; false (file untouched) when the first line does not begin "00:".
// EPremftHeaderError when the header has fewer than six fields.
bool ReplacePremftParties(const std::string& path, const std::string& senderCode);

// Rewrites an interchange whose first line begins "UNA" or "UNB" as one
// line: the non-empty lines run together, no line break at the end. An
// interchange that already is one line is left as it is (true all the
// same). False (file untouched) for any other first line.
bool JoinEdifactLines(const std::string& path);

// All three raise EInOutError when the file cannot be read or its new
// content cannot be written; the file is then unchanged.

} // namespace mv
