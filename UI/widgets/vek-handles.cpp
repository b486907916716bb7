/*
 * Streams a scene handle as its source's name; the handle takes its own reference, so the one from
 * the lookup must be released afterwards.
 */
#include "widgets/vek-handles.hpp"
#include "vek-app.hpp"

#include <QDataStream>

QDataStream &operator<<(QDataStream &out, const VEKScene &scene)
{
	return out << QT_UTF8(vek_source_get_name(vek_scene_get_source(scene)));
}

QDataStream &operator>>(QDataStream &in, VEKScene &scene)
{
	QString name;
	in >> name;
	vek_source_t *source = vek_get_source_by_name(name.toUtf8().constData());
	scene = source ? VEKScene(vek_scene_from_source(source)) : VEKScene();
	vek_source_release(source);
	return in;
}
