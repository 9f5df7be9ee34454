// The options of the run itself: its report for scripts and its share of a list split over
// several runners.
#include "cli/options.h"
#include "cli/optionvalues.h"

void AddRunOptions(std::vector<CliOption>& t) {
    t.push_back({"--report", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     if (v.empty()) return "--report needs a file name";
                     r.reportPath = v;
                     return {};
                 }});
    t.push_back({"--recursive", false, [](BatchRequest& r, const std::string&) {
                     r.recursive = true;
                     return std::string();
                 }});
    t.push_back({"--dry-run", false, [](BatchRequest& r, const std::string&) {
                     r.dryRun = true;
                     return std::string();
                 }});
    t.push_back({"--jobs", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     auto n = ParseLong(v, 0, 64);
                     if (!n) return BadValue("--jobs", v, "an integer between 0 (one per core) and 64");
                     r.recipe.output.workers = int(*n);
                     return {};
                 }});
    t.push_back({"--shard", true, [](BatchRequest& r, const std::string& v) -> std::string {
                     auto shard = ParseShard(v);
                     if (!shard) return BadValue("--shard", v, "K/N with 1 <= K <= N");
                     r.shardIndex = shard->first;
                     r.shardCount = shard->second;
                     return {};
                 }});
}
