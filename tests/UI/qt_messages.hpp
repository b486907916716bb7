#pragma once

/* The Qt messages (warnings among them) written while it lives, from any
 * thread; they still reach the handler that was installed before. */

#include <QMessageLogContext>
#include <QStringList>

#include <mutex>

class QtMessages
{
	static inline QtMessages *current = nullptr;
	static inline std::mutex mutex;
	QtMessageHandler previous = nullptr;
	QStringList lines;

	static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
	{
		QtMessageHandler next = nullptr;
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (current) {
				current->lines << text;
				next = current->previous;
			}
		}
		if (next)
			next(type, context, text);
	}

      public:
	QtMessages()
	{
		std::lock_guard<std::mutex> lock(mutex);
		current = this;
		previous = qInstallMessageHandler(Handle);
	}
	~QtMessages()
	{
		std::lock_guard<std::mutex> lock(mutex);
		qInstallMessageHandler(previous);
		current = nullptr;
	}
	QtMessages(const QtMessages &) = delete;
	QtMessages &operator=(const QtMessages &) = delete;

	QStringList Containing(const QString &part)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return lines.filter(part);
	}
};
