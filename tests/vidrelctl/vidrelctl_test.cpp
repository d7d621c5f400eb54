// vidrelctl as a user meets it, against a vidreld on private folders: what each command line
// answers (exit status, the stream it writes to, its first line), and every vidrelctl command the
// README prints, run as printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"

namespace {

using testing_support::HostProcess;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// vidrelctl with `args` in the folder `cwd` (where grab writes), its two streams kept apart.
Result RunVidrelctl(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> all = {VIDRELCTL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = cwd + "/stdout", err = cwd + "/stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) _exit(126);
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class VidrelctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.ready());
    char base[] = "/tmp/vidrelctl-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    work_ = base;
    std::filesystem::create_directory(work_ + "/none");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
  }

  HostProcess host_{{"model=27,id=sim-bayer", "model=14,id=sim-mjpg"}, {"sim-bayer", "sim-mjpg"}};
  std::string work_;
};

enum Stream { kOut, kErr };
enum Host { kServed, kNone };  // the host's runtime folder, or one where no host runs

struct Case {
  Host host;
  const char* args;  // after --runtime-dir DIR; {served} stands for the host's folder
  int status;
  Stream stream;      // the one written to; the other stays empty
  const char* first;  // its first line; {dir} stands for the runtime folder
};

// In order: a few rows see what rows before them set.
const Case kCases[] = {
    // Help and version: standard output, status 0.
    {kNone, "--help", 0, kOut,
     "usage: vidrelctl [--runtime-dir DIR] [--state-dir DIR] [-d ID] COMMAND [ARGS]"},
    {kNone, "-h", 0, kOut,
     "usage: vidrelctl [--runtime-dir DIR] [--state-dir DIR] [-d ID] COMMAND [ARGS]"},
    {kNone, "help", 0, kOut,
     "usage: vidrelctl [--runtime-dir DIR] [--state-dir DIR] [-d ID] COMMAND [ARGS]"},
    {kNone, "-d sim-bayer grab --help", 0, kOut,
     "usage: vidrelctl [--runtime-dir DIR] [--state-dir DIR] [-d ID] COMMAND [ARGS]"},
    {kNone, "--version", 0, kOut, "vidrelctl " VIDREL_VERSION},
    // Listing, under each of its names.
    {kServed, "list", 0, kOut,
     "sim-bayer        Vidrel Camera (model 27)     model 27 vidrel:sim-bayer         simulated"},
    {kServed, "list-devices", 0, kOut,
     "sim-bayer        Vidrel Camera (model 27)     model 27 vidrel:sim-bayer         simulated"},
    {kNone, "--list-devices --runtime-dir {served}", 0, kOut,
     "sim-bayer        Vidrel Camera (model 27)     model 27 vidrel:sim-bayer         simulated"},
    // Mistakes in the command line: one line naming the mistake, then where to read more.
    {kNone, "", 2, kErr, "vidrelctl: no command given"},
    {kNone, "frobnicate", 2, kErr, "vidrelctl: unknown command 'frobnicate'"},
    {kNone, "--bogus list", 2, kErr, "vidrelctl: unknown option '--bogus'"},
    {kNone, "list -d", 2, kErr, "vidrelctl: list takes no argument '-d'"},
    {kNone, "-d", 2, kErr, "vidrelctl: -d needs a value"},
    {kNone, "-d sim-bayer get", 2, kErr, "vidrelctl: get takes one control"},
    {kNone, "-d sim-bayer get nosuch", 2, kErr,
     "vidrelctl: unknown control 'nosuch'; the controls are: brightness contrast hue saturation "
     "sharpness gamma colorenable whitebalance backlight gain pan tilt roll zoom exposure iris "
     "focus"},
    {kNone, "-d sim-bayer set brightness", 2, kErr,
     "vidrelctl: set takes CONTROL=VALUE[,CONTROL=VALUE...] [auto|manual]"},
    {kNone, "-d sim-bayer set brightness=10 sideways", 2, kErr,
     "vidrelctl: the mode is auto or manual, not 'sideways'"},
    {kNone, "-d sim-bayer set brightness=ten", 2, kErr,
     "vidrelctl: brightness=ten: the value is a number"},
    {kNone, "-d sim-mjpg stat -n 0", 2, kErr,
     "vidrelctl: -n takes a count of frames from 1 to 1000000, not '0'"},
    {kNone, "-d sim-mjpg stat -n -5", 2, kErr,
     "vidrelctl: -n takes a count of frames from 1 to 1000000, not '-5'"},
    {kNone, "-d sim-mjpg grab -n", 2, kErr, "vidrelctl: -n needs a value"},
    {kNone, "-d sim-mjpg stat --raw", 2, kErr, "vidrelctl: stat takes no option '--raw'"},
    {kNone, "-d sim-mjpg grab --size 1280", 2, kErr,
     "vidrelctl: --size takes WIDTHxHEIGHT such as 640x480, not '1280'"},
    {kNone, "-d sim-mjpg grab --fps 0", 2, kErr,
     "vidrelctl: --fps takes a frame rate from 0.01 to 10000, not '0'"},
    {kNone, "-d sim-bayer option set mirror 500", 2, kErr,
     "vidrelctl: mirror (11) takes 0..127, not '500'"},
    {kNone, "-d sim-bayer option set jpegquality 0", 2, kErr,
     "vidrelctl: jpegquality (8) takes 1..127, not '0'"},
    {kNone, "-d sim-bayer option set reinit 1", 2, kErr, "vidrelctl: reinit takes no value"},
    {kNone, "-d sim-bayer option set 300 1", 2, kErr,
     "vidrelctl: unknown option '300'; the options are: interpolation noise again snapshot "
     "slavemode jpegquality cancelframe mirror reinit, or a number 0..255"},
    {kNone, "-d sim-bayer reg get 0x206c 0x13818", 2, kErr,
     "vidrelctl: CODE, REG and VALUE take 0..0xffff, not '0x13818'"},
    // Mistakes only the camera can show: its names, ranges and formats.
    {kServed, "-d nosuch formats", 2, kErr,
     "vidrelctl: no camera 'nosuch'; the cameras are: sim-bayer, sim-mjpg"},
    {kServed, "plug nosuch", 2, kErr,
     "vidrelctl: no camera 'nosuch'; the cameras are: sim-bayer, sim-mjpg"},
    {kServed, "-d sim-bayer set brightness=5000", 2, kErr,
     "vidrelctl: brightness takes -767..768, not 5000"},
    // Nothing of a list is set when one value is outside its range.
    {kServed, "-d sim-bayer set contrast=30,gamma=128", 2, kErr,
     "vidrelctl: gamma takes 0..127, not 128"},
    {kServed, "-d sim-bayer get contrast", 0, kOut, "contrast: 0 (manual)"},
    {kServed, "-d sim-mjpg grab -f 15", 2, kErr,
     "vidrelctl: -f 15: camera sim-mjpg has formats 0..14"},
    {kServed, "-d sim-mjpg grab --size 1x1 --format MJPG", 2, kErr,
     "vidrelctl: camera sim-mjpg has no format 1x1 MJPG (see 'vidrelctl -d sim-mjpg formats')"},
    {kServed, "-d sim-mjpg stat --size 1280x720 --format mjpg --fps 25", 2, kErr,
     "vidrelctl: --fps 25 is outside the rates of format [10] MJPG 1280x720, 0.001 to 20.000 fps"},
    // The driver's refusal is the camera's answer, not a mistake in the command line.
    {kServed, "-d sim-bayer set pan=100", 1, kErr,
     "vidrelctl: camera sim-bayer: set pan=100: STATUS_INVALID_PARAMETER (invalid parameter)"},
    // Several controls in one command, in either form.
    {kServed, "-d sim-bayer set brightness=10,contrast=20", 0, kOut, nullptr},
    {kServed, "-d sim-bayer get contrast", 0, kOut, "contrast: 20 (manual)"},
    {kServed, "-d sim-bayer set -c gain=40,exposure=300 -c saturation=50 auto", 0, kOut, nullptr},
    {kServed, "-d sim-bayer get exposure", 0, kOut, "exposure: 300 (auto)"},
    {kServed, "-d sim-bayer get saturation", 0, kOut, "saturation: 50 (manual)"},
    // The format by size, name and rate, by index, or the first one.
    {kServed, "-d sim-mjpg grab --raw --size 1280x720 --format MJPG --fps 15", 0, kOut,
     "format [10] MJPG 1280x720, 15.000 fps"},
    {kServed, "-d sim-mjpg grab --raw --size 1280x720", 0, kOut,
     "format [3] UYVY 1280x720, 15.000 fps"},
    // A rate between those of the camera's table runs at the next slower one; below them all,
    // there is none.
    {kServed, "-d sim-mjpg stat -n 2 --format MJPG --fps 12", 0, kOut,
     "format [7] MJPG 800x600, 10.000 fps"},
    {kServed, "-d sim-mjpg stat -n 2 --format MJPG --fps 5", 2, kErr,
     "vidrelctl: --fps 5: format [7] MJPG 800x600 runs at 7.500, 10.000, 15.000, 30.000 fps"},
    {kServed, "-d sim-mjpg stat -n 2 -f 9", 0, kOut, "format [9] MJPG 640x480, 30.000 fps"},
    {kServed, "-d sim-bayer grab -n 1", 0, kOut, "format [0] RGB24 640x480, 30.000 fps"},
    // A camera that is gone, and no host at all: how to get them back.
    {kServed, "unplug sim-bayer", 0, kOut, nullptr},
    {kServed, "-d sim-bayer get gain", 1, kErr,
     "vidrelctl: camera sim-bayer is unplugged; plug it in with: vidrelctl plug sim-bayer"},
    {kServed, "-d nosuch get gain", 2, kErr,
     "vidrelctl: no camera 'nosuch'; the cameras are: sim-mjpg, sim-bayer (unplugged)"},
    {kServed, "plug sim-bayer", 0, kOut, nullptr},
    {kNone, "list", 1, kErr,
     "vidrelctl: no device host is running in {dir}; start it with: "
     "vidreld --runtime-dir {dir}"},
    {kNone, "-d sim-bayer controls", 1, kErr,
     "vidrelctl: no device host is running in {dir}; start it with: vidreld --runtime-dir {dir}"},
    {kNone, "plug sim-bayer", 1, kErr,
     "vidrelctl: no device host is running in {dir}; start it with: vidreld --runtime-dir {dir}"},
};

TEST_F(VidrelctlTest, AnswersEachCommandLineOnTheRightStreamWithTheRightStatus) {
  for (const Case& c : kCases) {
    const std::string dir = c.host == kServed ? host_.runtimeDir : work_ + "/none";
    std::vector<std::string> args = {"--runtime-dir", dir};
    for (auto w : Words(c.args)) args.push_back(w == "{served}" ? host_.runtimeDir : w);
    const Result r = RunVidrelctl(args, work_);
    SCOPED_TRACE(std::string("vidrelctl ") + c.args + "\nstdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.status, c.status);
    const std::vector<std::string> written = Lines(c.stream == kOut ? r.out : r.err);
    EXPECT_EQ(c.stream == kOut ? r.err : r.out, "");
    if (c.first == nullptr) {
      EXPECT_TRUE(written.empty());
      continue;
    }
    std::string first = c.first;
    for (size_t at; (at = first.find("{dir}")) != std::string::npos;) first.replace(at, 5, dir);
    if (written.empty()) {
      ADD_FAILURE() << "nothing written";
      continue;
    }
    EXPECT_EQ(written[0], first);
    // A mistake in the command line is told in one line, not buried in the whole usage.
    if (c.status == 2) {
      EXPECT_EQ(written.size(), 2u);
      EXPECT_EQ(written.back(), "Try 'vidrelctl --help'.");
    } else if (c.stream == kErr) {
      EXPECT_EQ(written.size(), 1u);
    }
  }
}

// Each vidrelctl line of the README's section on it, as printed (comments aside), against a
// host with the README's default cameras.
TEST_F(VidrelctlTest, ReadmeCommandsWorkAsPrinted) {
  std::ifstream readme(README_PATH);
  ASSERT_TRUE(readme.good());
  bool inSection = false;
  int commands = 0;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## vidreld and vidrelctl";
    if (!inSection || line.rfind("    vidrelctl ", 0) != 0) continue;
    const std::string text = line.substr(4, line.find('#') - 4);
    // "a && b" runs b after a.
    std::vector<std::string> words = Words(text);
    for (size_t start = 0; start < words.size();) {
      size_t end = start;
      while (end < words.size() && words[end] != "&&") ++end;
      std::vector<std::string> args = {"--runtime-dir", host_.runtimeDir, "--state-dir",
                                       host_.stateDir};
      args.insert(args.end(), words.begin() + start + 1, words.begin() + end);
      const Result r = RunVidrelctl(args, work_);
      EXPECT_EQ(r.status, 0) << line << "\nstdout:\n" << r.out << "stderr:\n" << r.err;
      ++commands;
      start = end + 1;
    }
  }
  EXPECT_GE(commands, 18);
}

}  // namespace
