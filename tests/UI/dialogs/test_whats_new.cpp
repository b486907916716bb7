/* The signed what's-new document, with a key pair and signatures the test
 * makes with openssl and a server of its own. */

#include "../remote_fixture.hpp"
#include "dialogs/whats-new.hpp"

#include <util/config-file.h>

#include <QSignalSpy>

#include <mbedtls/pk.h>

namespace
{

// Used both for the server's routes and for the thread's address, so the two cannot drift apart.
const char *const news_path = "/update_studio/whatsnew.json";

// Each test gets a fresh key pair: sign() uses the private half and run_thread() hands the public
// half to the thread, in place of the built-in key.
struct WhatsNewTest : RemoteFixture {
	fs::path keys = t.path / "keys";

	void SetUp() override
	{
		RemoteFixture::SetUp();
		fs::create_directories(keys);
		// A 4096-bit key makes signatures of 512 bytes, so sign() returns 1024 hexadecimal digits.
		ASSERT_TRUE(
		    run_quiet({"/usr/bin/openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
			       "rsa_keygen_bits:4096", "-out", (keys / "sign.key").string()},
			      keys / "log"));
		ASSERT_TRUE(
		    run_quiet({"/usr/bin/openssl", "pkey", "-in", (keys / "sign.key").string(),
			       "-pubout", "-out", (keys / "sign.pub").string()},
			      keys / "log"));

		// The installation id is read from the application's global configuration, so the
		// application has to be set up before a test body runs.
		MakeApp()->AppInit();
	}

	fs::path cache() const { return devud("updates/whatsnew.json"); }

	/* The document's signature as the server sends it. */
	std::string sign(const std::string &doc)
	{
		// The temporary stream closes at the end of this statement, so the document is fully on
		// disk before openssl reads it. Binary mode keeps its bytes exact.
		std::ofstream(keys / "doc", std::ios::binary) << doc;
		EXPECT_TRUE(run_quiet({"/usr/bin/openssl", "dgst", "-sha512", "-sign",
				       (keys / "sign.key").string(), "-out",
				       (keys / "doc.sig").string(), (keys / "doc").string()},
				      keys / "log"));
		std::string sig = read_file(keys / "doc.sig");
		std::string hex;
		char pair[3];
		// Unsigned matters here: a signed char holding 0xc3 would be widened to ffffffc3 and cut
		// to "ff" in the small buffer.
		for (unsigned char c : sig) {
			snprintf(pair, sizeof(pair), "%02x", c);
			hex += pair;
		}
		return hex;
	}

	/* Runs one thread to its end: what it emitted. */
	QStringList run_thread()
	{
		WhatsNewInfoThread thread;
		thread.url = server->url(news_path);
		thread.publicKeyPem = read_file(keys / "sign.pub");
		// Attached before start() so that no result is missed. The spy records in the emitting
		// thread, so the results are there once wait() returns, without an event loop.
		QSignalSpy spy(&thread, &WhatsNewInfoThread::Result);
		thread.start();
		EXPECT_TRUE(thread.wait(Child::limit_seconds * 1000));
		QStringList texts;
		for (auto &args : spy)
			texts << args[0].toString();
		return texts;
	}

	// Computes the digest independently of the program: 20 bytes, so 40 digits. It is written
	// without a newline, so the file's text can be compared directly.
	std::string python_blake2b(const fs::path &file)
	{
		fs::path out = t.path / "blake2b.txt";
		EXPECT_TRUE(
		    run_quiet({"/usr/bin/python3", "-c",
			       "import hashlib, sys; sys.stdout.write(hashlib.blake2b("
			       "open(sys.argv[1], 'rb').read(), digest_size=20).hexdigest())",
			       file.string()},
			      out));
		return read_file(out);
	}

	std::string guid() const
	{
		const char *id = config_get_string(app->GlobalConfig(), "General", "InstallGUID");
		// A std::string must not be built from null, so an unset id becomes an empty one.
		return id ? id : "";
	}
};

TEST_F(WhatsNewTest, SignedDocumentIsCachedAndThenNotFetchedAgain)
{
	// The escapes are UTF-8 for an accented letter, which checks that the text survives both the
	// cache file and the conversion to QString.
	const std::string doc = "[{\"version\": \"1.4.2\", \"text\": \"Neu: \xc3\xa9t\xc3\xa9\"}]";
	server->route(news_path, {200, doc, {{"X-Signature", sign(doc)}}});

	EXPECT_EQ(run_thread(), QStringList{QString::fromUtf8(doc.c_str())});
	EXPECT_EQ(read_file(cache()), doc);
	auto first = server->requests();
	ASSERT_EQ(first.size(), 1u);
	// With no cached file there is nothing to compare against, so the first request is
	// unconditional.
	EXPECT_EQ(first[0].header("If-None-Match"), nullptr);
	const std::string id = guid();
	EXPECT_EQ(id.size(), 40u);
	EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
	ASSERT_NE(first[0].header("X-VEK2-GUID"), nullptr);
	EXPECT_EQ(*first[0].header("X-VEK2-GUID"), id);

	/* Not modified: the cache answers, unchecked. */
	server->clear_requests();
	// The answer has neither body nor signature, so the text emitted next can come from the cache
	// alone.
	server->route(news_path, {304, "", {}});
	EXPECT_EQ(run_thread(), QStringList{QString::fromUtf8(doc.c_str())});
	auto second = server->requests();
	ASSERT_EQ(second.size(), 1u);
	ASSERT_NE(second[0].header("If-None-Match"), nullptr);
	// The condition sent is the digest of the cached file's bytes.
	EXPECT_EQ(*second[0].header("If-None-Match"), python_blake2b(cache()));
	EXPECT_EQ(*second[0].header("X-VEK2-GUID"), id);
	EXPECT_EQ(guid(), id);
	EXPECT_TRUE(warnings.empty());
}

TEST_F(WhatsNewTest, BadSignaturesChangeNothing)
{
	const std::string old = "old cached document";
	// A document already in the cache shows that a refused download does not overwrite it.
	std::ofstream(cache()) << old;
	const std::string doc = "{\"new\": true}";
	std::string good = sign(doc);

	// The first three cases fail on the header's form: absent, 1023 digits, or 65536 digits, an
	// even number that is simply too long. The last two have the right length and get as far as
	// the signature check, which gives the other warning.
	struct Case {
		const char *name;
		std::vector<std::pair<std::string, std::string>> headers;
		const char *warning;
	} cases[] = {
	    {"missing", {}, "CheckDataSignature: Missing or invalid signature for whatsnew"},
	    {"odd length",
	     {{"X-Signature", good.substr(1)}},
	     "CheckDataSignature: Missing or invalid signature for whatsnew"},
	    {"over-long",
	     {{"X-Signature", std::string(65536, '0')}},
	     "CheckDataSignature: Missing or invalid signature for whatsnew"},
	    {"another document's",
	     {{"X-Signature", sign("{\"new\": false}")}},
	     "CheckDataSignature: Signature check failed for whatsnew"},
	    {"not hexadecimal",
	     {{"X-Signature", std::string(good.size(), 'z')}},
	     "CheckDataSignature: Signature check failed for whatsnew"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		warnings.clear();
		server->route(news_path, {200, doc, c.headers});
		EXPECT_TRUE(run_thread().isEmpty());
		EXPECT_EQ(read_file(cache()), old);
		// The order counts: the check reports its reason first, then the thread reports that it
		// gave up.
		std::vector<std::string> expected = {
		    c.warning, "WhatsNewInfoThread::run: Invalid whatsnew signature"};
		EXPECT_EQ(warnings, expected);
	}
}

TEST_F(WhatsNewTest, MissingDocumentIsSilentOtherErrorsAreNot)
{
	// No route has been set at this point, so the server has no such document.
	EXPECT_TRUE(run_thread().isEmpty());
	EXPECT_TRUE(warnings.empty());
	EXPECT_FALSE(fs::exists(cache()));

	server->route(news_path, {503, "busy", {}});
	EXPECT_TRUE(run_thread().isEmpty());
	ASSERT_EQ(warnings.size(), 1u);
	// rfind with start 0 can match at the beginning alone, so this tests the prefix and leaves the
	// rest of the message free.
	EXPECT_EQ(warnings[0].rfind("WhatsNewInfoThread::run: Failed to fetch whatsnew file: ", 0),
		  0u)
	    << warnings[0];
	EXPECT_NE(warnings[0].find("503"), std::string::npos);
}

TEST_F(WhatsNewTest, StoredInstallationIdIsSentUnchanged)
{
	const char *id = "00112233445566778899aabbccddeeff00112233";
	config_set_string(app->GlobalConfig(), "General", "InstallGUID", id);
	// Two runs, so that an id replaced during the first would show up in the second request.
	run_thread();
	run_thread();
	auto requests = server->requests();
	ASSERT_EQ(requests.size(), 2u);
	for (auto &r : requests)
		EXPECT_EQ(*r.header("X-VEK2-GUID"), id);
	EXPECT_EQ(guid(), id);
}

TEST(WhatsNewHelpers, HexDigestAndQuickFiles)
{
	uint8_t digest[20];
	for (int i = 0; i < 20; i++)
		digest[i] = (uint8_t)(i * 13 + 7);
	// Two digits for each of the 20 bytes, plus the terminating null.
	char hex[41];
	HexEncodeDigest(digest, hex);
	EXPECT_STREQ(hex, "0714212e3b4855626f7c8996a3b0bdcad7e4f1fe");

	TempDir t;
	std::string path = (t.path / "f").string();
	// The length is passed explicitly because of the null in the middle; code relying on strlen
	// would stop after "abc".
	ASSERT_TRUE(QuickWriteFile(path.c_str(), "abc\0def", 7));
	std::string text;
	ASSERT_TRUE(QuickReadFile(path.c_str(), text));
	EXPECT_EQ(text, std::string("abc\0def", 7));
	EXPECT_FALSE(QuickReadFile((t.path / "none").c_str(), text));
	// The directory "no" does not exist, and the write is expected to fail, not to create it.
	EXPECT_FALSE(QuickWriteFile((t.path / "no/dir").c_str(), "x", 1));
	EXPECT_FALSE(CalculateFileHash((t.path / "none").c_str(), digest));
}

} // namespace

namespace
{

TEST(WhatsNewHelpers, ProjectKeyIsRsa4096)
{
	EXPECT_EQ(strlen(DocumentSigningKeyPem), 800u);
	mbedtls_pk_context key;
	mbedtls_pk_init(&key);
	// For PEM text mbedtls wants the length to include the terminating null, hence the added 1;
	// without it the parse fails.
	ASSERT_EQ(mbedtls_pk_parse_public_key(&key, (const unsigned char *)DocumentSigningKeyPem,
					      strlen(DocumentSigningKeyPem) + 1),
		  0);
	EXPECT_EQ(mbedtls_pk_get_type(&key), MBEDTLS_PK_RSA);
	EXPECT_EQ(mbedtls_pk_get_bitlen(&key), 4096u);
	mbedtls_pk_free(&key);
	// A thread that is given no key uses the built-in one, which run_thread() replaces in the
	// tests above.
	EXPECT_EQ(WhatsNewInfoThread().publicKeyPem, DocumentSigningKeyPem);
}

} // namespace
