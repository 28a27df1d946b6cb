#include "client/automatic_mode.h"

#include "client/client.h"
#include "client/ftp_session.h"
#include "client/language_file.h"
#include "client/receive_cycle.h"
#include "client/with_end.h"
#include "client/send_cycle.h"
#include "platform/float_text.h"
#include "platform/ftp/ftp_client.h"

#include <algorithm>
#include <cstdint>

namespace mv {

namespace {

std::string Text(const Client& client, const char* key) {
    return ReadLanguageText(key, LanguageFilePath(client));
}

void EnterMode(Client& client, AutoModeControls& controls) {
    client.SavedMessageMode = client.MessageMode;
    client.MessageMode = false;
    client.AutoMode = true;
    controls.SetStartButtonCaption(StopAutoCaption(client));
    client.View().SetActionState(TActionState::asBusy);
    controls.SetStartButtonEnabled(true);
}

// The mode starts also when its lines cannot be written (a full or
// read-only LOG): that fails the first cycle only, and every next cycle
// tries the log again.
void StartMode(Client& client, AutoModeControls& controls) {
    controls.SetCycleTimerEnabled(false);  // until the first cycle is over
    bool entered = false;
    WithEnd(
        [&] {
            client.Log.OpenLogFiles();
            if (client.FtpClient) DisconnectFtp(client);
            EnterMode(client, controls);
            entered = true;
            client.Log.Info(Text(client, "m03"));
            RunAutomaticCycle(client, controls);
        },
        [&] {
            if (!entered) EnterMode(client, controls);
            controls.SetCycleTimerEnabled(true);
        });
}

void StopMode(Client& client, AutoModeControls& controls) {
    client.Log.OpenLogFiles();
    client.MessageMode = client.SavedMessageMode;
    client.AutoMode = false;
    controls.SetStartButtonCaption(StartAutoCaption(client));
    if (client.FtpClient) DisconnectFtp(client);
    client.View().SetActionState(TActionState::asIdle);
    client.Log.Info(Text(client, "m04"));
}

} // namespace

long long CycleIntervalMs(const std::string& timeIntervalText) {
    const long long ms = RoundHalfAwayFromZero(StrToFloat(timeIntervalText) * 60000.0);
    return std::clamp<long long>(ms, INT32_MIN, INT32_MAX);
}

void RunAutomaticCycle(Client& client, AutoModeControls& controls) {
    controls.SetStartButtonEnabled(false);
    client.IniFile = std::make_unique<TIniFile>(client.IniFileName);
    WithEnd(
        [&] {
            if (client.FtpClient) DisconnectFtp(client);
            ConnectFtp(client);
            if (!client.FtpClient || !client.FtpClient->Connected()) return;
            if (client.IniFile->ReadString("Options", "AllowReceive") != "0") ReceiveFiles(client);
            // After a close request nothing more is sent.
            if (client.IniFile->ReadString("Options", "AllowSend") != "0" && !CloseAsked(client)) SendFiles(client);
            if (client.FtpClient) DisconnectFtp(client);
        },
        [&] {
            controls.SetStartButtonEnabled(true);
            client.IniFile.reset();
        });
}

void Timer1Timer(Client& client, AutoModeControls& controls) {
    controls.SetCycleTimerEnabled(false);
    WithEnd(
        [&] {
            client.Log.OpenLogFiles();
            if (controls.TraceLineCount() > kMaxScreenLines) controls.ClearTrace();
            if (controls.LogLineCount() > kMaxScreenLines) controls.ClearLog();
            RunAutomaticCycle(client, controls);
        },
        [&] {
            client.Log.CloseLogFiles();
            controls.SetCycleTimerEnabled(true);
        });
}

// Each half opens the logs itself, so a log that cannot be opened does not
// keep the mode from changing.
void Button1Click(Client& client, AutoModeControls& controls) {
    // A bad interval fails here, before the mode changes.
    controls.SetCycleTimerInterval(CycleIntervalMs(client.Config.TimeIntervalText));
    const bool start = !controls.CycleTimerEnabled();
    controls.SetCycleTimerEnabled(start);
    WithEnd([&] { start ? StartMode(client, controls) : StopMode(client, controls); },
                [&] { client.Log.CloseLogFiles(); });
}

} // namespace mv
