#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <optional>

class SecretStore;

// The user's settings. Every field is a typed view onto one persisted key: reads see the
// preferences file as it is now (see readPreference) or, for the API key, the process-wide
// credential view, and writes count at once, so any number of instances, on any thread, always
// agree. The file itself is
// written on a thread of its own, in the order of the writes; a failed save is one console line,
// and its value still counts until the program quits.
// Defaults are read-only fallbacks and are never written back, except by resetToDefaults().
class Config : public QObject {
    Q_OBJECT

public:
    static constexpr double kDefaultIntervalSec = 3.0;
    static constexpr double kDefaultRegionX = 200.0;
    static constexpr double kDefaultRegionY = 150.0;
    static constexpr double kDefaultRegionW = 640.0;
    static constexpr double kDefaultRegionH = 400.0;

    // Organisation "sovra", application "sovra-capture": on Linux the preferences live in
    // $XDG_CONFIG_HOME/sovra/sovra-capture.conf. Call before the first Config is used.
    static void setApplicationIdentity();

    // Returns once every setting written so far is saved (or has failed to be). The way out
    // (core/worker_threads.h) does the same before the process ends.
    static void waitForSavedSettings();
    // Drops the values the file refused, which otherwise last until the program quits.
    static void forgetUnsavedSettings();

    // Base URL of the analysis service used until the user types another one.
    static QString defaultServerUrl();

    // A new device id: "mac-" and the first 10 characters of an upper-case random UUID.
    static QString makeDeviceId();

    // Uses the process-wide credential view (SecretStore::shared()) unless told otherwise.
    explicit Config(QObject* parent = nullptr);
    explicit Config(SecretStore& secrets, QObject* parent = nullptr);
    // The settings of a further chart: the interval, the region and what it lies on, and the name
    // are the keys of chartGroup (e.g. "chart_2"); every other setting is shared. An empty group is
    // the first chart, whose keys are the top-level ones of files from before there were charts.
    Config(SecretStore& secrets, QString chartGroup, QObject* parent = nullptr);

    // The group of the chart's own keys; empty for the first chart.
    QString chartGroup() const { return m_chartGroup; }
    // The chart's name as stored (key "chart_name" for the first chart, "name" in a group); empty
    // when none was. Not checked here (see chart_name.h).
    QString chartName() const;
    void setChartName(const QString& value);
    // "chart_<number>", for numbers from 2.
    static QString chartGroupName(int number);
    // The further charts' groups in the file, by number. Only names chartGroupName() makes count.
    static QStringList storedChartGroups();
    // Removes a further chart's group, keys written by hand included.
    static void removeChartGroup(const QString& group);

    QString serverURL() const;
    void setServerURL(const QString& value);
    QString accountID() const;
    void setAccountID(const QString& value);
    QString apiKey() const;
    void setApiKey(const QString& value);
    QString deviceID() const;
    void setDeviceID(const QString& value);
    double intervalSec() const;
    void setIntervalSec(double value);
    double regionX() const;
    void setRegionX(double value);
    double regionY() const;
    void setRegionY(double value);
    double regionW() const;
    void setRegionW(double value);
    double regionH() const;
    void setRegionH(double value);

    // The terminals' common folders the signal is written to besides the program's own file, as
    // the file system names them. Empty by default.
    QList<QByteArray> terminalFolders() const;
    void setTerminalFolders(const QList<QByteArray>& folders);
    // Seconds without a reply before the panel and the console say so; 0 (the default) leaves it
    // to the rule of three intervals, at least 30 s. Set by hand, mainly to shorten it in tests.
    double noReplyAfterSec() const;
    void setNoReplyAfterSec(double value);
    // Whether a change of signal word raises a desktop notification; off by default.
    bool notifyOnChange() const;
    void setNotifyOnChange(bool value);
    // Whether a spell in which the signal is not relayed (no answer, a refused upload, nothing
    // sent) raises a desktop notification once it has lasted, and another when it ends; on by
    // default. Only "false", "no", "off" or "0" (any case) turn it off: a value mistyped by hand
    // keeps a failing relay noticed.
    bool notifyOnFailure() const;
    void setNotifyOnFailure(bool value);
    // Whether closing the window leaves the program running in the tray (when a tray shows its
    // icon); off by default.
    bool keepRunningInTray() const;
    void setKeepRunningInTray(bool value);
    // Where the signal board was last left, as the board writes it ("x,y,width,height" in points;
    // see signal_board.h); empty when it never was. Not checked here.
    QString signalBoardGeometry() const;
    void setSignalBoardGeometry(const QString& value);
    // Whether the signal board stays above other windows; off by default.
    bool signalBoardOnTop() const;
    void setSignalBoardOnTop(bool value);
    // How long the journal keeps a change, in days (default 30, from 1 to 3650), and how large it
    // may grow, in megabytes (default 200, from 1 to 100000); the oldest changes go first. Any
    // other value (zero, negative, out of range, not a number) reads as the default, with one
    // console line per key and process, so a slip of the hand never empties the journal.
    static constexpr double kDefaultJournalKeepDays = 30.0;
    static constexpr double kMinJournalKeepDays = 1.0;
    static constexpr double kMaxJournalKeepDays = 3650.0;
    static constexpr double kDefaultJournalKeepMb = 200.0;
    static constexpr double kMinJournalKeepMb = 1.0;
    static constexpr double kMaxJournalKeepMb = 100000.0;
    double journalKeepDays() const;
    void setJournalKeepDays(double value);
    double journalKeepMb() const;
    void setJournalKeepMb(double value);

    // The four region values in x, y, w, h order, unchanged: a negative size stays negative.
    QRectF regionRect() const;
    // The name of the display the region lies on; empty (as in files from before displays had
    // names): the first display.
    QString regionDisplay() const;
    void setRegionDisplay(const QString& value);
    // The pixels per point of the region's display as the window system last showed it to the
    // window (at a pick or a Start there); 0 (the default) when it never did. A run without a
    // window cannot ask the window system, so it takes this one.
    double regionScale() const;
    void setRegionScale(double value);

    // The window the region is anchored to, as stored (see window_identity.h), the region then
    // being in points from the window's top-left; nothing (the key absent) for a region on the
    // screen, as in files from before windows could be chosen. Cleared by a pick of a screen
    // rectangle and by Reset.
    std::optional<QString> regionWindow() const;
    void setRegionWindow(const QString& value);
    void clearRegionWindow();
    // The X window that lay under the region's centre when it was picked on the screen, which is
    // to stay under it and above which a cover is looked for: its id (0 when none was recorded,
    // the region set with the sliders), and as stored, the id alone as the picker stores it or
    // the window's whole identity (see readAnchorIdentity) once a capture has seen the window.
    quint32 regionAnchor() const;
    QString regionAnchorText() const;
    void setRegionAnchor(quint32 id);
    void setRegionAnchorWindow(const QString& identityText);
    // Whether a tick sends nothing while another window covers a screen region; off by default.
    bool sendNothingWhenCovered() const;
    void setSendNothingWhenCovered(bool value);

    // Writes every setting back to its default, in field order; the account id, the API key, the
    // chosen terminals, the region's display, scale, window and anchor are cleared and a fresh
    // device id is stored.
    void resetToDefaults();

    SecretStore& secrets() const { return *m_secrets; }

private:
    QString chartKey(const QString& key) const;

    SecretStore* m_secrets;
    QString m_deviceIdDefault;
    QString m_chartGroup;
};
