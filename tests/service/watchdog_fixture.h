#pragma once
// A scratch program folder for the watchdog: a stub client "marvolt" that
// records each start, the settings file, the folder "LOG", and a process
// list that only ever shows processes started from this folder, so no test
// can end a process of anybody else.

#include "platform/ini_file.h"
#include "platform/process_list.h"
#include "service/mv_listener.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mvtest {

namespace fs = std::filesystem;

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string CommandLineOf(pid_t pid) {
    std::string text = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// Waits up to `limit` for the condition.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ProgramFolder {
public:
    ProgramFolder() {
        char name[] = "/tmp/mv-watchdog-XXXXXX";
        path_ = std::string(::mkdtemp(name)) + "/";
        ::mkfifo((path_ + "wait.fifo").c_str(), 0600);
        AddStub("marvolt");
        fs::create_directory(path_ + "LOG");
    }
    ~ProgramFolder() {
        EndOwnProcesses();
        fs::remove_all(path_);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Ini() const { return path_ + "Marvolt.ini"; }

    // A program that records "<pid> <arguments>" in starts.txt and runs on.
    // It starts no other process while it runs: a copy of the shell forked
    // for a command would carry the same name and be ended along with it.
    void AddStub(const std::string& name) {
        AddScript(name, "echo \"$$ $*\" >> \"${0%/*}/starts.txt\"\n" + WaitForEver());
    }
    // Waits on a FIFO nobody writes: the shell's own read, no other process.
    static std::string WaitForEver() { return "read -r <>\"${0%/*}/wait.fifo\""; }
    void AddScript(const std::string& name, const std::string& body) {
        const std::string file = path_ + name;
        std::ofstream(file) << "#!/bin/bash\n" << body << "\n";
        ::chmod(file.c_str(), 0755);
    }

    void WriteIni(const std::string& section, const std::string& key, const std::string& value) {
        mv::TIniFile(Ini()).WriteString(section, key, value);
    }
    std::string ReadIni(const std::string& section, const std::string& key) const {
        return mv::TIniFile(Ini()).ReadString(section, key);
    }
    // The settings that make the watchdog wait MVTimeOut 3 minutes and judge
    // the client by its daily log.
    void WriteQuickSettings(const std::string& logStep = "Day") {
        WriteIni("Options", "TimeInterval", "1");
        WriteIni("MVTray", "LogTimeOut", "2");
        WriteIni("MVTray", "MVTimeOut", "3");
        WriteIni("System", "LogStep", logStep);
        WriteIni("MVTray", "MustReBoot", "0");
    }

    // Every start the stubs recorded: "<pid> <arguments>".
    std::vector<std::string> Starts() const { return Lines(ReadText(path_ + "starts.txt"), "\n"); }
    bool WaitForStarts(std::size_t count) const {
        return WaitFor([&] { return Starts().size() >= count; });
    }

    // The texts of the service log, the time stamp taken off.
    std::vector<std::string> ServiceLog() const {
        std::vector<std::string> texts;
        for (const auto& entry : fs::directory_iterator(path_ + "LOG"))
            if (entry.path().filename().string().rfind("MVSRV", 0) == 0)
                for (auto line : Lines(ReadText(entry.path()), "\r\n"))
                    texts.push_back(HasTimeStamp(line) ? line.substr(20) : line);
        return texts;
    }
    std::size_t Count(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& t : ServiceLog()) n += t == text;
        return n;
    }

    // Only processes started from this folder.
    std::vector<mv::ProcessEntry> OwnProcesses() const {
        std::vector<mv::ProcessEntry> own;
        for (const auto& p : mv::ListProcesses())
            if (CommandLineOf(p.Pid).find(path_) != std::string::npos) own.push_back(p);
        return own;
    }
    void EndOwnProcesses() {
        for (const auto& p : OwnProcesses()) ::kill(p.Pid, SIGKILL);
    }
    bool Running(pid_t pid) const {
        for (const auto& p : OwnProcesses())
            if (p.Pid == pid) return true;
        return false;
    }

    mv::WatchdogPlatform Platform() const {
        mv::WatchdogPlatform p;
        p.ProgramFolder = path_;
        p.Second = std::chrono::milliseconds(1);
        p.Minute = std::chrono::milliseconds(20);
        p.Processes = [this] { return OwnProcesses(); };
        return p;
    }

    static std::vector<std::string> Lines(const std::string& text, const std::string& end) {
        std::vector<std::string> out;
        std::size_t start = 0, at;
        while ((at = text.find(end, start)) != std::string::npos) {
            out.push_back(text.substr(start, at - start));
            start = at + end.size();
        }
        if (start < text.size()) out.push_back(text.substr(start));
        return out;
    }

private:
    static bool HasTimeStamp(const std::string& line) {
        return line.size() >= 20 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':' &&
               line[16] == ':' && line[19] == ' ';
    }

    std::string path_;
};

} // namespace mvtest
