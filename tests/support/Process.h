#pragma once

// Runs a program with an argument list (posix_spawnp, no shell, so no quoting issues) and
// collects its standard output and error; plus ffprobe helpers for checking fixtures.
//
//   auto r = tarvelo::test::runFfprobe({"-v", "error", "-show_format", path});
//   auto tags = tarvelo::test::ffprobeFlat(path);   // {"format.tags.creation_time", "..."}

#include <map>
#include <string>
#include <vector>

namespace tarvelo::test {

struct ProcessResult {
  bool started = false;  // the program was found and started
  int exitCode = -1;     // exit status; -1 when it did not start or ended by a signal
  std::string out;       // standard output
  std::string err;       // standard error
};

// program is looked up in PATH when it has no '/'. args do not include the program name.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args);

// The ffprobe program: TARVELO_FFPROBE when set, else "ffprobe" from PATH.
std::string ffprobeProgram();
ProcessResult runFfprobe(const std::vector<std::string>& args);

// Runs "ffprobe -v error -of flat -show_format -show_streams <extra...> path" and returns
// its keys and unquoted values, e.g. "format.duration" -> "1.000000",
// "format.tags.creation_time" -> "2023-06-01T10:20:30.000000Z",
// "streams.stream.0.codec_name" -> "aac". Empty when ffprobe fails.
std::map<std::string, std::string> ffprobeFlat(const std::string& path,
                                               const std::vector<std::string>& extra = {});

// Value of key in a map from ffprobeFlat, or fallback.
std::string flatValue(const std::map<std::string, std::string>& flat, const std::string& key,
                      const std::string& fallback = "");

}  // namespace tarvelo::test
