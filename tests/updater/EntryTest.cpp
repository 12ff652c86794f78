// Reading the service's entries, the size text and the download addresses.
#include <gtest/gtest.h>
#include "updater/UpdateAddresses.h"
#include "updater/UpdateEntry.h"

TEST(UpdateEntry, FieldsInOrder) {
    const auto entry = ParseUpdateEntry(" 1,osprine,hist.txt,notes.txt,60712,osp.zip,1001,abc123,Osprine,Mail server");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->enabled, 1);
    EXPECT_EQ(entry->product, "osprine");
    EXPECT_EQ(entry->historyFile, "hist.txt");
    EXPECT_EQ(entry->notesFile, "notes.txt");
    EXPECT_EQ(entry->version, 60712);
    EXPECT_EQ(entry->VersionColumn(), ".60712");
    EXPECT_EQ(entry->fileName, "osp.zip");
    EXPECT_EQ(entry->SizeText(), "0.98KB");
    EXPECT_EQ(entry->md5, "abc123");
    EXPECT_EQ(entry->program, "Osprine");
    EXPECT_EQ(entry->description, "Mail server");
}

TEST(UpdateEntry, MalformedEntriesAreRefused) {
    EXPECT_FALSE(ParseUpdateEntry("1,osprine,h,n,60712,f.zip,10,md5,OSPRINE"));            // nine fields
    EXPECT_FALSE(ParseUpdateEntry("1,osprine,h,n,6071x,f.zip,10,md5,OSPRINE,d"));          // version
    EXPECT_FALSE(ParseUpdateEntry("1,osprine,h,n,-5,f.zip,10,md5,OSPRINE,d"));             // signed version
    EXPECT_FALSE(ParseUpdateEntry("1,osprine,h,n,60712,f.zip,,md5,OSPRINE,d"));            // size
    EXPECT_FALSE(ParseUpdateEntry("1,osprine,h,n,60712,f.zip,1e3,md5,OSPRINE,d"));         // size
    EXPECT_FALSE(ParseUpdateEntry("1,osprine,h,n,9999999999999999999,f,1,m,OSPRINE,d"));   // too long
    EXPECT_FALSE(ParseUpdateEntry(""));
    EXPECT_TRUE(ParseUpdateEntry("1,osprine,,,60712,f.zip,10,,OSPRINE,,extra"));
}

TEST(FileSize, DecimalThresholdsBinaryDivisors) {
    EXPECT_EQ(FormatFileSize(0), "0 bytes");
    EXPECT_EQ(FormatFileSize(1000), "1000 bytes");
    EXPECT_EQ(FormatFileSize(1001), "0.98KB");
    EXPECT_EQ(FormatFileSize(2048), "2KB");
    EXPECT_EQ(FormatFileSize(1536), "1.5KB");
    EXPECT_EQ(FormatFileSize(1000000), "976.56KB");
    EXPECT_EQ(FormatFileSize(1000001), "0.95MB");
    EXPECT_EQ(FormatFileSize(5 * 1048576), "5MB");
    EXPECT_EQ(FormatFileSize(123456789012LL), "117737.57MB");
}

TEST(PathSegment, OnlyPlainNames) {
    EXPECT_TRUE(IsPlainPathSegment("osprine"));
    EXPECT_TRUE(IsPlainPathSegment("OSP 1.5.zip"));
    for (const char* hostile :
         {"", "a/b", "..", "a..b", "x?y", "x#y", "user@evil", "evil.example:21", "a\\b", "a\nb", "\x7f"})
        EXPECT_FALSE(IsPlainPathSegment(hostile)) << hostile;
}

TEST(Addresses, ListNotesHistoryAndDownload) {
    const UpdateAddresses addresses{"http://127.0.0.1:8080/", "ftp://user:secret@ftp.zarvel.example/pub"};
    EXPECT_EQ(addresses.UpdateListUrl(1),
              "http://127.0.0.1:8080/products/zrvupdate/update.php?type=build&version=1.5.060711");
    EXPECT_EQ(addresses.UpdateListUrl(2),
              "http://127.0.0.1:8080/products/zrvupdate/update.php?type=unofficial&version=1.5.060711");
    EXPECT_EQ(addresses.UpdateListUrl(3),
              "http://127.0.0.1:8080/products/zrvupdate/update.php?type=official&version=1.5.060711");
    EXPECT_EQ(addresses.UpdateListUrl(0),
              "http://127.0.0.1:8080/products/zrvupdate/update.php?type=official&version=1.5.060711");
    EXPECT_EQ(UpdateAddresses{}.UpdateListUrl(1), "");

    auto entry = *ParseUpdateEntry("1,osprine,history.txt,notes.txt,60712,osp 15.zip,10,m,OSPRINE,d");
    EXPECT_EQ(addresses.NotesUrl(entry), "http://127.0.0.1:8080/products/osprine/files/notes.txt");
    EXPECT_EQ(addresses.HistoryUrl(entry), "http://127.0.0.1:8080/products/osprine/files/history.txt");
    const auto download = addresses.DownloadUrl(entry);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->toString(QUrl::FullyEncoded),
              "ftp://user:secret@ftp.zarvel.example/pub/osprine/files/osp%2015.zip");
}

TEST(Addresses, HostileFieldsBuildNoAddress) {
    const UpdateAddresses addresses{"http://127.0.0.1:8080", "ftp://user:secret@ftp.zarvel.example/"};
    for (const char* product : {"@evil.example", "../..", "x:y", "a/b"}) {
        auto entry = *ParseUpdateEntry(Text("1,") + product + ",h.txt,n.txt,60712,f.zip,10,m,OSPRINE,d");
        EXPECT_FALSE(addresses.DownloadUrl(entry)) << product;
        EXPECT_FALSE(addresses.NotesUrl(entry)) << product;
        EXPECT_FALSE(addresses.HistoryUrl(entry)) << product;
    }
    auto entry = *ParseUpdateEntry("1,osprine,h.txt,n.txt,60712,f.zip?x=1#y,10,m,OSPRINE,d");
    EXPECT_FALSE(addresses.DownloadUrl(entry));
    EXPECT_TRUE(addresses.NotesUrl(entry));
}
