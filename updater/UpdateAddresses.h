#pragma once
// Addresses of the update service and the download server. The defaults can
// be replaced with ZRVUPDATE_URL (service base, e.g. http://127.0.0.1:8080)
// and ZRVUPDATE_FTP (FTP base with user name and password).
#include <QUrl>
#include "updater/UpdateEntry.h"

struct UpdateAddresses {
    QString serviceBase;
    QString ftpBase;

    static UpdateAddresses FromEnvironment();

    QString UpdateListUrl(int type) const;
    // Nothing when a field is not a plain path segment.
    std::optional<QString> NotesUrl(const UpdateEntry& entry) const;
    std::optional<QString> HistoryUrl(const UpdateEntry& entry) const;
    std::optional<QUrl> DownloadUrl(const UpdateEntry& entry) const;
};

inline constexpr const char* kDefaultServiceBase = "http://www.zarvel.example";
inline constexpr const char* kDefaultFtpBase = "ftp://zrvupdate:zrvupdate@ftp.zarvel.example/";
