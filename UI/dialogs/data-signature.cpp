/*
 * Turns a hexadecimal signature into bytes and checks it with mbedTLS against the SHA-512 hash of
 * the data. CheckDataSignature tests the length, decodes, and hands the raw bytes to
 * VerifyPemRsaSignature, which answers only true or false. Its own failures travel as thrown
 * strings to its own catch, so they end as a logged warning and a false result.
 */
#include "dialogs/data-signature.hpp"

#include <util/base.h>

#include <mbedtls/md.h>
#include <mbedtls/pk.h>

#include <cstdarg>
#include <vector>

using namespace std;

const char *const DocumentSigningKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIICIjANBgkqhkiG9w0BAQEFAAOCAg8AMIICCgKCAgEAxi7hu1WLJrBgezRotEU9\n"
    "qtkept20COAZkZfKT8qfg9+CXLOpVjbB5irhJgdQ52YGOMCm9duqpYEz1BVt2sEi\n"
    "yCGXICKNlUr7QSEhp+MtJgfl1vtI9dQTm48xtqH7t/qGKq+zDmW7/mJGAYKmqEQx\n"
    "f+cN2ATEoUpqpX4s2VPHptgvreyrSwFL1wWz3q5MO6y4fi/CUCBJ3b7GsHxbciwe\n"
    "RZTLoltG0zFkuWZSvtt/ty+2TuTvkqZ6yfZ1H9qNBmNKdS9HBQgwuCu2yyyu2RC7\n"
    "LJurF2wcdc/hdZS+yk0WBxKuEISRzyMjRr2Ecvx1hYl9aVyo6+7f/+cmsXrPdDoP\n"
    "vh0NvKhSxugksGB821kT97m1F2bgL8Kz3Ei6qnxwZlFj8QQyTSBYWO/0V2b/RZXI\n"
    "iHcoSsdHbb7CyMt9ja40G+PvuD7xYDzM5rPgCuHwV3GGeGznf82VpjHnlMyG1vjT\n"
    "kP0jarietvtESekB6s22XfI2P+2rOpeDQ0LMAREASb8+eQQO6JELuOyY8cwb1Dtk\n"
    "r0aR6UPioMK3z8L/85s5Sqi4ed9BsuVnLXfszhLV1INYeuy3VJvWbRqNWvMm0lx4\n"
    "UmP+K2Ax6xcS8D9PnkI4yFmXnfhH2H8NKHVlwRJPFiKiCZkgxnz/UX6N2bzPNr7V\n"
    "E37Y6SyUa9GB+qC54IQcYn8CAwEAAQ==\n"
    "-----END PUBLIC KEY-----\n";

string FormatToString(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	// The first vsnprintf consumes the argument list it gets, so measuring works on a copy and
	// writing on the original.
	va_list copy;
	va_copy(copy, args);
	int size = vsnprintf(nullptr, 0, format, copy);
	va_end(copy);

	string text;
	if (size > 0) {
		// One more place is needed for the terminating zero, which the second resize cuts off:
		// "abc" measures 3, is written into 4 and ends as 3. A size of zero or an error leaves the
		// text empty.
		text.resize((size_t)size + 1);
		vsnprintf(text.data(), text.size(), format, args);
		text.resize((size_t)size);
	}
	va_end(args);
	return text;
}

/* As many leading hexadecimal digits of the pair as are valid. */
static uint8_t decode_hex_pair(const char *pair)
{
	unsigned value = 0;
	for (int i = 0; i < 2; i++) {
		char c = pair[i];
		unsigned digit;
		if (c >= '0' && c <= '9')
			digit = (unsigned)(c - '0');
		else if (c >= 'a' && c <= 'f')
			digit = (unsigned)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			digit = (unsigned)(c - 'A' + 10);
		else
			break;
		// "4f" gives 4 * 16 + 15 = 79, while "4x" stops after the first digit and gives 4.
		value = value * 16 + digit;
	}
	return (uint8_t)value;
}

bool CheckDataSignature(const string &data, const char *name, const char *hexSignature,
			size_t length, const string &publicKeyPem)
{
	try {
		// Two characters make one byte, so an odd length cannot be a whole signature; 1024
		// characters give the 512 bytes of a 4096-bit key. hexSignature must hold at least length
		// characters.
		if (length == 0 || length > 0xFFFF || (length & 1) != 0)
			throw FormatToString("Missing or invalid signature for %s", name);

		vector<uint8_t> signature(length / 2);
		for (size_t i = 0; i < signature.size(); i++)
			signature[i] = decode_hex_pair(hexSignature + i * 2);

		if (!VerifyPemRsaSignature(publicKeyPem, (const uint8_t *)data.data(), data.size(),
					   signature.data(), signature.size()))
			throw FormatToString("Signature check failed for %s", name);
		return true;
	} catch (const string &text) {
		blog(LOG_WARNING, "%s: %s", "CheckDataSignature", text.c_str());
		return false;
	}
}

bool VerifyPemRsaSignature(const string &publicKeyPem, const uint8_t *data, size_t size,
			   const uint8_t *signature, size_t signatureSize)
{
	mbedtls_pk_context key;
	// Initialised before anything can fail, so the one free at the end is valid on every path.
	mbedtls_pk_init(&key);

	bool valid = false;
	uint8_t hash[64];
	/* The PEM parser needs the terminating zero counted. */
	if (mbedtls_pk_parse_public_key(&key, (const unsigned char *)publicKeyPem.c_str(),
					publicKeyPem.size() + 1) == 0 &&
	    mbedtls_pk_get_type(&key) == MBEDTLS_PK_RSA &&
	    mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA512), data, size, hash) == 0)
		valid = mbedtls_pk_verify(&key, MBEDTLS_MD_SHA512, hash, sizeof(hash), signature,
					  signatureSize) == 0;

	mbedtls_pk_free(&key);
	return valid;
}
