#pragma once

/* Signatures of documents the program downloads: hexadecimal RSA signatures
 * with SHA-512 under a PEM public key. Any thread. */

#include <util/c99defs.h>

#include <cstddef>
#include <cstdint>
#include <string>

/* The project's own key of the documents it publishes: a 4096-bit RSA
 * SubjectPublicKeyInfo in PEM, 800 characters. */
extern const char *const DocumentSigningKeyPem;

/* The hexadecimal signature must be 2 to 65534 characters of even length
 * and verify over the data under the key; failures are logged with name. */
bool CheckDataSignature(const std::string &data, const char *name, const char *hexSignature,
			size_t length, const std::string &publicKeyPem);
/* RSASSA-PKCS1-v1_5 with SHA-512; the signature's most significant byte
 * comes first. */
bool VerifyPemRsaSignature(const std::string &publicKeyPem, const uint8_t *data, size_t size,
			   const uint8_t *signature, size_t signatureSize);
std::string FormatToString(const char *format, ...) PRINTFATTR(1, 2);
