/* The signed what's-new answer: the signature header's hexadecimal text and
 * the document, checked under the program's own key. Nobody holds its
 * private key here, so no input may pass. Input: signature, "\n", document. */

#include "fuzz-common.hpp"

#include "dialogs/data-signature.hpp"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string input = fuzz::text(data, size);
	size_t split = input.find('\n');
	std::string signature = input.substr(0, split);
	std::string document = split == std::string::npos ? "" : input.substr(split + 1);

	if (CheckDataSignature(document, "whatsnew", signature.c_str(), signature.size(),
			       DocumentSigningKeyPem))
		abort();
	return 0;
}
