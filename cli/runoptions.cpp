// SPDX-License-Identifier: GPL-3.0-or-later
// The options of the run itself: its report for scripts and its share of a list split over
// several runners.
#include "cli/options.h"
#include "cli/optionvalues.h"

// Adds the command-line options that steer a run as a whole to the option table the caller passes
// in. An entry pairs a name and a flag for "takes a value" with a handler that only stores into
// the BatchRequest; no work is started here. A handler answers with an empty string when it
// accepted the value and with the error text otherwise. Describe is given the table but no option
// name, so each call has to stay right behind the push_back it belongs to.
void AddRunOptions(std::vector<CliOption>& t) {
    t.push_back({"--report", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     // Only emptiness is checked here; "-" and names of descriptors are stored
                     // like any other path. Whether the place can take a report is for
                     // ReportPlaceProblem to say.
                     if (v.empty()) return "--report needs a file name";
                     r.reportPath = v;
                     return {};
                 }});
    // The raw string ends only at its roff delimiter, so quotes and backslashes reach the manual
    // page unescaped. A line that starts with a dot is a roff request, which makes the line breaks
    // inside the text significant.
    Describe(t, OptionSection::Other, "FILE",
             "write a JSON record of every source to FILE at the end (also when interrupted; never over a source, "
             "an output or a file that is no such report; - for standard output); see lumenstack-batch(1)",
             R"roff(Write a JSON record of every source to
.I FILE
when the batch ends, also when it is interrupted (see
.B REPORT
below).
The file is written whole under a temporary name and renamed into place, so a reader
never sees a partial report.
.B \-\-report \-
writes it to standard output, and a
.I FILE
that names a descriptor (\fI/dev/stdout\fR, \fI/dev/fd/3\fR), a pipe or a terminal gets it as it is
written (a block device is refused).
The batch does not start when
.IR FILE 's
folder does not exist or may not be written, when
.I FILE
is one of the files to process or a name the batch gives an output (where the names come
from each picture: when it has an output's extension inside the output folder), or when a
file stands at
.I FILE
that is no such stream and not a report of
.BR lumenstack\-batch ;
no report is written for a batch that does not start (a usage error, an output folder that
cannot be made).
A report is known by its first member,
.BR "\(dqreport\(dq: \(dqlumenstack\-batch\(dq" ;
an empty file may be replaced too.
A file that is no report and comes to
.I FILE
while the batch runs is left as it is, and the report is not written (status 1).)roff");
    t.push_back({"--recursive", false, [](BatchRequest& r, const std::string&) {
                     // LoadPresetDefaults fills this same field from a preset. The handler can
                     // only switch it on, so a preset that recurses cannot be made flat from here.
                     r.recursive = true;
                     return std::string();
                 }});
    Describe(t, OptionSection::Output, "",
             "folders add the pictures of their sub-folders too, and the outputs mirror the tree under the output "
             "folder",
             R"roff(A folder adds the pictures of all its sub\-folders too (each folder's files by name, then
its sub\-folders by name; hidden folders and links to folders are not entered), and each
output goes to the same place in the tree under the output folder, which is made as
needed: two
.I IMG_0001.jpg
in different folders never meet.)roff");
    t.push_back({"--dry-run", false, [](BatchRequest& r, const std::string&) {
                     // Kept outside the recipe, so SaveRequestAsPreset does not pass it on to a
                     // preset.
                     r.dryRun = true;
                     return std::string();
                 }});
    Describe(t, OptionSection::Output, "",
             "print what each file would become and what would happen (write, overwrite, ask, skip, stop); read "
             "only the files' headers, write nothing, exit 0",
             R"roff(Print, one line a file in list order, what each file would become and what would happen:
.IR "SOURCE " "-> " "TARGET" ": "
.BR write ,
.B overwrite
(an existing target, with
.BR "\-\-if\-exists overwrite" ),
.B ask
(the question would come),
.B skip
or
.B stop
(the batch would end there), then, in brackets, the steps that would change the file's
picture in their order (a photo stored upright is not turned, a size it already has is not
made again):
.IR "a.jpg \-> out/a.png: write (orient, resize)" .
Only the files' headers are read; nothing is written, not even the output folder, and the
exit status is 0.)roff");
    t.push_back({"--jobs", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     auto n = ParseLong(v, 0, 64);
                     // Text that is no number and a number outside the range end in the same
                     // message, and the request keeps the worker count it had.
                     if (!n) return BadValue("--jobs", v, "an integer between 0 (one per core) and 64");
                     // The cast cannot lose anything, as the value lies between 0 and 64. The
                     // count sits in the recipe, so it is handed to SavePreset with the rest of
                     // the job.
                     r.recipe.output.workers = int(*n);
                     return {};
                 }});
    Describe(t, OptionSection::Other, "N",
             "process N files at once (default 0: one per core); names, numbers, questions and the report keep the "
             "list's order",
             R"roff(Process
.I N
files at once (default 0: one per core the program may run on, as
.BR nproc (1)
counts them, so that a batch under
.BR taskset (1)
or in a container takes only its own cores).
Output names, running numbers, the questions about existing files and the report follow the
order of the list whatever order the files finish in.)roff");
    t.push_back({"--shard", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     auto shard = ParseShard(v);
                     if (!shard) return BadValue("--shard", v, "K/N with 1 <= K <= N");
                     // Both numbers are set together, after the whole value has parsed, so a
                     // refused value never leaves half a share. The index counts from 1, as
                     // TakeShard expects: 2/3 stores 2 and 3 and selects positions 2, 5, 8.
                     r.shardIndex = shard->first;
                     r.shardCount = shard->second;
                     return {};
                 }});
    // The shares are disjoint and complete only when every runner builds the same list in the same
    // order. Seven files over 3 runners give 1, 4, 7 to the first, 2, 5 to the second and 3, 6 to
    // the third.
    Describe(t, OptionSection::Other, "K/N",
             "take only the files at positions K, K+N, K+2N... of the sorted list, to split one list over N runners",
             R"roff(Take only this runner's share of the list: the files at positions
.IR K ,
.IR K + N ,
.IR K +2 N ...
(counting from 1) of the list described above.
Running the same command with
.B \-\-shard 1/\fIN\fR
to
.B \-\-shard \fIN\fR/\fIN\fR
processes every file of the list exactly once, and the shares may run at the same time on
as many cores or machines.
A path that does not exist is reported by share 1 only.
.B \-\-shard
cannot be combined with
.B "\-\-name number"
or a pattern's
.B {n}
(every share would number its files from 1 and write over the others' results).)roff");
}
