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
	/* An enclosing collector sees the messages too. */
	QtMessages *outer = nullptr;
	QtMessageHandler previous = nullptr;
	QStringList lines;

	static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
	{
		QtMessageHandler next = nullptr;
		{
			std::lock_guard<std::mutex> lock(mutex);
			for (QtMessages *m = current; m; m = m->outer) {
				m->lines << text;
				next = m->previous;
			}
		}
		if (next)
			next(type, context, text);
	}

      public:
	QtMessages()
	{
		std::lock_guard<std::mutex> lock(mutex);
		outer = current;
		if (!outer)
			previous = qInstallMessageHandler(Handle);
		current = this;
	}
	~QtMessages()
	{
		std::lock_guard<std::mutex> lock(mutex);
		current = outer;
		if (!outer)
			qInstallMessageHandler(previous);
	}
	QtMessages(const QtMessages &) = delete;
	QtMessages &operator=(const QtMessages &) = delete;

	QStringList Containing(const QString &part)
	{
		std::lock_guard<std::mutex> lock(mutex);
		return lines.filter(part);
	}
};
