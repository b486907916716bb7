#pragma once

/* The maker's what's-new document: fetched on a thread of its own, accepted
 * only with a valid RSA/SHA-512 signature, and cached so that an unchanged
 * document is not downloaded again. */

#include "dialogs/data-signature.hpp"

#include <QString>
#include <QThread>

#include <cstddef>
#include <cstdint>
#include <string>

class WhatsNewInfoThread : public QThread
{
	Q_OBJECT

	void run() override;

      signals:
	/* At most once per run, from the worker thread. */
	void Result(const QString &text);

      public:
	/* Set before the thread starts. */
	std::string url = "https://updates.devud-vek.invalid/update_studio/whatsnew.json";
	/* The document-signing key: a 4096-bit RSA SubjectPublicKeyInfo in PEM. */
	std::string publicKeyPem = DocumentSigningKeyPem;
};

/* BLAKE2b with a 20-byte digest of the whole file; false (logged at debug
 * level) when it cannot be read. */
bool CalculateFileHash(const char *path, uint8_t digest[20]);
/* 40 lower-case hexadecimal characters and a terminating zero. */
void HexEncodeDigest(const uint8_t digest[20], char hex[41]);
/* [General] InstallGUID, created once from 20 random bytes; empty when no
 * random bytes could be drawn. Any thread. */
std::string GetInstallGuid();
bool QuickReadFile(const char *path, std::string &text);
/* Written through to the disk before it returns true. */
bool QuickWriteFile(const char *path, const void *data, size_t size);
