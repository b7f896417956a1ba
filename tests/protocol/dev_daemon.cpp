/* The development daemon as a child process of a test. */
#include "dev_daemon.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "qz_config.h"

namespace {

// Gathers six bits a character and gives out a byte whenever eight are held. Characters outside
// the alphabet, the padding '=' among them, are skipped, and leftover bits are dropped: "QQ==" is
// 16 and 16, so 12 bits of value 1040, and 1040 >> 4 is 65, the one byte "A".
std::string base64_decode(const std::string &text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = alphabet.find(c);
        if (value == std::string::npos)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // The mask drops bits already given out, which stay above the low count bits until
            // they are shifted off the top.
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

} // namespace

DevDaemon::~DevDaemon()
{
    stop();
}

bool DevDaemon::start(const std::string &script_json, const std::vector<std::string> &extra_args)
{
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/qzproto-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    dir_ = pattern;
    std::vector<std::string> args = {QZ_PYTHON,         QZQMD_DEV_SCRIPT, "--socket",
                                     QZQMD_SOCKET_PATH, "--record",       dir_ + "/record.jsonl"};
    if (!script_json.empty()) {
        // The temporary stream is closed at the end of this statement, so the script is wholly on
        // disk before the daemon starts.
        std::ofstream(dir_ + "/script.json") << script_json;
        args.push_back("--script");
        args.push_back(dir_ + "/script.json");
    }
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(ready[1], 1);
        close(ready[0]);
        close(ready[1]);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a write end, the read below could not see end of file if the daemon
    // exited without a line.
    close(ready[1]);
    std::string line;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    close(ready[0]);
    return pid_ > 0 && line == "ready";
}

void DevDaemon::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaps the child, so it no longer writes to the directory removed below.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::string command = "rm -rf '" + dir_ + "'";
        if (system(command.c_str()) != 0)
            perror("rm");
        dir_.clear();
    }
}

// Reads the record in the directory that start made, so call it before stop, which deletes that
// directory.
std::vector<std::string> DevDaemon::raw_requests() const
{
    std::vector<std::string> requests;
    std::ifstream record(dir_ + "/record.jsonl");
    std::string line;
    const std::string key = "\"raw\": \"";
    while (std::getline(record, line)) {
        size_t start = line.find(key);
        if (start == std::string::npos)
            continue;
        start += key.size();
        size_t end = line.find('"', start);
        requests.push_back(base64_decode(line.substr(start, end - start)));
    }
    return requests;
}
