// SPDX-License-Identifier: Apache-2.0
#include "storage/object_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/s3_client.h"
#include "storage/stale_uploads.h"
#include "support/temp_dir.h"

namespace qxl {
namespace {

class ObjectStoreSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment belongs to the whole process. Without this, keys set by an earlier test
        // or by the shell that started the run would hide a missing-credentials problem.
        for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"}) ::unsetenv(name);
    }
    // Each call overwrites the same upload.ini and adds the section line itself, so a test passes
    // only the lines that belong under [Storage].
    ObjectStore Read(const std::string& storage) {
        test::WriteFile(dir_ / "upload.ini", "[Storage]\n" + storage);
        return ReadObjectStore(*CurrentPolicy(dir_ / "upload.ini"));
    }
    // Writes the two key files and returns the settings lines that name them. The secret has
    // blanks around it, a CRLF ending and a second line, so a reader that does not trim or stop at
    // the first line gives a wrong key.
    std::string Keys() {
        test::WriteFile(dir_ / "access", "AKID\n");
        test::WriteFile(dir_ / "secret", "  s3cr3t  \r\nsecond line\n");
        return "AccessKeyFile=" + (dir_ / "access") + "\nSecretKeyFile=" + (dir_ / "secret") + "\n";
    }
    test::TempDir dir_;
};

// The capital S3 and the slash at the end of the endpoint are deliberate inputs: the kind is
// matched in either case and the slash is expected to be gone.
constexpr const char* kBucket = "Kind=S3\nEndpoint=http://127.0.0.1:7480/\nBucket=b\n";

TEST_F(ObjectStoreSettings, OffUnlessKindIsS3) {
    // A bucket alone does not switch the store on, and "s3x" shows that the kind is compared
    // whole.
    for (const char* kind : {"", "Kind=folder\n", "Kind=s3x\n"}) EXPECT_FALSE(Read(std::string(kind) + "Bucket=b\n").on) << kind;
}

TEST_F(ObjectStoreSettings, TheKeysComeFromTheirFilesFirstLineTrimmed) {
    ::setenv("AWS_ACCESS_KEY_ID", "from-environment", 1);
    const ObjectStore store = Read(std::string(kBucket) + "Prefix=uploads/\n" + Keys());
    ASSERT_TRUE(store.on);
    EXPECT_EQ(store.problem, "");
    EXPECT_EQ(store.bucket.endpoint, "http://127.0.0.1:7480");
    // The environment holds another access key at this point, so this shows that the file wins.
    EXPECT_EQ(store.bucket.accessKey, "AKID");
    EXPECT_EQ(store.bucket.secretKey, "s3cr3t");
    EXPECT_EQ(store.bucket.region, "us-east-1");
    EXPECT_TRUE(store.bucket.pathStyle);
    EXPECT_EQ(store.prefix, "uploads/");
}

TEST_F(ObjectStoreSettings, WithoutKeyFilesTheStandardEnvironmentStandsIn) {
    ::setenv("AWS_ACCESS_KEY_ID", "AKENV", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "SKENV", 1);
    ::setenv("AWS_SESSION_TOKEN", "TOKEN", 1);
    const ObjectStore store = Read(kBucket);
    EXPECT_EQ(store.problem, "");
    EXPECT_EQ(store.bucket.accessKey, "AKENV");
    EXPECT_EQ(store.bucket.secretKey, "SKENV");
    EXPECT_EQ(store.bucket.sessionToken, "TOKEN");
}

TEST_F(ObjectStoreSettings, WhatCannotWorkIsAProblemThatNeverShowsAKey) {
    // Must run before the cases are built: some of them name the access file directly and rely on
    // it existing, so that the pairing or the missing secret file is what fails.
    const std::string keys = Keys();
    struct Case {
        std::string storage;
        std::string problem;
    } cases[] = {
        {"Kind=s3\nEndpoint=127.0.0.1:7480\nBucket=b\n" + keys, "Endpoint must begin"},
        {"Kind=s3\nEndpoint=http://h\n" + keys, "no Bucket"},
        {std::string(kBucket), "no credentials"},
        {std::string(kBucket) + "AccessKeyFile=" + (dir_ / "access") + "\n", "go together"},
        {std::string(kBucket) + "AccessKeyFile=" + (dir_ / "access") + "\nSecretKeyFile=" + (dir_ / "none") + "\n",
         "cannot read a key from SecretKeyFile"},
    };
    for (const Case& c : cases) {
        const ObjectStore store = Read(c.storage);
        // Looks for a part of the message, so the wording around it may change.
        EXPECT_NE(store.problem.find(c.problem), std::string::npos) << c.storage << " -> " << store.problem;
        EXPECT_EQ(store.problem.find("s3cr3t"), std::string::npos);
    }
}

TEST_F(ObjectStoreSettings, PartsStayWithinTheStoresBounds) {
    // Values outside the bounds are moved to the nearest one instead of being reported. Text that
    // is no number ends at the smallest part size, as a value that is too small does.
    struct Case {
        const char* storage;
        uint64_t part;
        int parallel;
    } cases[] = {
        {"", 16u << 20, 4},
        {"PartSize=1000\nParallel=0\n", kSmallestPart, 1},
        {"PartSize=99999999999999\nParallel=1000\n", kLargestPart, kMostPartsInFlight},
        {"PartSize=abc\nParallel=-3\n", kSmallestPart, 1},
    };
    for (const Case& c : cases) {
        const ObjectStore store = Read(std::string(kBucket) + Keys() + c.storage);
        EXPECT_EQ(store.partSize, c.part) << c.storage;
        EXPECT_EQ(store.partsInFlight, c.parallel) << c.storage;
    }
    ObjectStore store = Read(std::string(kBucket) + Keys());
    // A file that would need more than 10,000 parts gets larger ones.
    EXPECT_EQ(PartSizeFor(store, 1u << 30), 16u << 20);
    // At 16 MiB a file of 2^40 bytes would need 65536 parts. The division gives 109951162, and
    // 10,000 parts of that fall 7776 bytes short, so the added 1 is what avoids one part too many.
    EXPECT_EQ(PartSizeFor(store, uint64_t(1) << 40), (uint64_t(1) << 40) / kMostParts + 1);
    EXPECT_LE((uint64_t(1) << 40) / PartSizeFor(store, uint64_t(1) << 40), kMostParts);
}

TEST(ObjectNames, TheKeyIsThePrefixAndThePathBelowTheTargetFolder) {
    ObjectStore store;
    store.bucket.bucket = "site";
    store.prefix = "uploads/";
    EXPECT_EQ(ObjectKey(store, "/srv/spool", "/srv/spool/photos/a b.jpg"), "uploads/photos/a b.jpg");
    EXPECT_EQ(ObjectKey(store, "/srv/spool", "/srv/spool/upl7-x.txt"), "uploads/upl7-x.txt");
    // A file outside the target folder keeps just its last name below the prefix, so no foreign
    // folder names get into the key.
    EXPECT_EQ(ObjectKey(store, "/srv/spool", "/elsewhere/x.txt"), "uploads/x.txt");
    EXPECT_EQ(ObjectName(store, "uploads/x.txt"), "s3://site/uploads/x.txt");
    EXPECT_TRUE(IsObjectName("s3://site/uploads/x.txt"));
    EXPECT_FALSE(IsObjectName("/srv/spool/x.txt"));
}

TEST(S3Text, KeysAndQueryValuesAreEncodedAsTheSignatureWants) {
    EXPECT_EQ(qxkit::S3EncodeKey("uploads/a b+c~d_e.f-g%h"), "uploads/a%20b%2Bc~d_e.f-g%25h");
    // In a query value the slash is encoded too, whereas a key keeps its slashes as separators.
    // Mixing up the two functions gives a different address.
    EXPECT_EQ(qxkit::S3QueryValue("uploads/x y"), "uploads%2Fx%20y");
    EXPECT_EQ(qxkit::S3EncodeKey("caf\xc3\xa9"), "caf%C3%A9");
}

TEST(S3Text, AddressesArePathStyleOrVirtualHosted) {
    qxkit::S3Bucket bucket;
    bucket.endpoint = "https://s3.example:9000";
    bucket.bucket = "site";
    EXPECT_EQ(qxkit::S3Client(bucket).UrlOf("uploads/a b", "uploads="),
              "https://s3.example:9000/site/uploads/a%20b?uploads=");
    // The bucket name now moves from the path into the host, with the port kept. A new client is
    // built from the changed settings for each check.
    bucket.pathStyle = false;
    EXPECT_EQ(qxkit::S3Client(bucket).UrlOf("k"), "https://site.s3.example:9000/k");
    EXPECT_EQ(qxkit::S3Client(bucket).UrlOf(""), "https://site.s3.example:9000/");
}

TEST(S3Text, AnswersAreReadElementByElement) {
    // Holds named and numeric character references, and tags such as UploadId that begin like the
    // element searched for. Matching "Upload" as a mere prefix would give more than the two
    // elements expected below.
    const std::string xml =
        "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated>"
        "<Upload><Key>uploads/a&amp;b&lt;c&#x7;.txt</Key><UploadId>2~x</UploadId>"
        "<Initiated>2027-01-04T22:45:07.622Z</Initiated></Upload>"
        "<Upload><Key>uploads/z</Key><UploadId>2~y</UploadId></Upload></ListMultipartUploadsResult>";
    const auto uploads = qxkit::S3XmlElements(xml, "Upload");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(qxkit::S3XmlFirst(uploads[0], "Key"), "uploads/a&b<c\x07.txt");
    EXPECT_EQ(qxkit::S3XmlFirst(uploads[1], "UploadId"), "2~y");
    // The second upload has no Initiated, and a missing element reads as an empty string.
    EXPECT_EQ(qxkit::S3XmlFirst(uploads[1], "Initiated"), "");
    EXPECT_EQ(qxkit::S3XmlFirst(xml, "IsTruncated"), "false");
    // References that cannot be resolved stay in the text as they are.
    EXPECT_EQ(qxkit::S3XmlText("&unknown; &#x;"), "&unknown; &#x;");
}

TEST(S3Text, TimesOfListingsAreSecondsSinceTheEpoch) {
    EXPECT_EQ(S3TimeSeconds("1970-01-01T00:00:00.000Z"), 0);
    // The fraction of a second is dropped: 20822 whole days and 81907 seconds make 1799102707.
    EXPECT_EQ(S3TimeSeconds("2027-01-04T22:45:07.622Z"), 1799102707);
    // The day after a leap day in a century year, where a simplified calendar rule would be off by
    // one day.
    EXPECT_EQ(S3TimeSeconds("2000-03-01T00:00:00Z"), 951868800);
    // Failure is -1 because 0 is a valid time, the epoch itself.
    for (const char* bad : {"", "2027-01-04", "2027-13-04T00:00:00Z", "2027/01/04T00:00:00Z", "yesterday"})
        EXPECT_EQ(S3TimeSeconds(bad), -1) << bad;
}

}  // namespace
}  // namespace qxl
