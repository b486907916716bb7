#pragma once

/* Translates the texts of the generated forms: the plug-ins' translation
 * hooks first (the latest pushed first), then the locale's table, keyed by
 * the text without its blanks. UI thread. */

#include <QTranslator>

class VEKTranslator : public QTranslator
{
	Q_OBJECT

      public:
	using QTranslator::QTranslator;

	bool isEmpty() const override { return false; }
	QString translate(const char *context, const char *sourceText, const char *disambiguation,
			  int n) const override;
};
