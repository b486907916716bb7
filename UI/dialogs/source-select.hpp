#pragma once

/* The add-source dialog: a new source of one type under an unused name, or
 * one that exists, added to the main window's current scene with an undo
 * entry; and the paste of a copied scene item. UI thread only. */

#include "widgets/undo-stack.hpp"
#include "widgets/vek-handles.hpp"

#include <QDialog>

#include <vek.h>

#include <memory>

class ProgramContext;
class SceneOrder;

namespace Ui
{
class VEKBasicSourceSelect;
}

/* The main window's clipboard entry of a copied scene item. */
struct SourceCopyInfo {
	VEKWeakSource weak_source;
	bool visible = true;
	vek_sceneitem_crop crop = {};
	vek_transform_info transform = {};
	vek_blending_method blend_method = VEK_BLEND_METHOD_DEFAULT;
	vek_blending_type blend_mode = VEK_BLEND_NORMAL;
};

class VEKBasicSourceSelect : public QDialog
{
	Q_OBJECT

	std::unique_ptr<Ui::VEKBasicSourceSelect> ui;
	/* Unversioned type id: "scene", "group" or an input kind. */
	QString id;
	ProgramContext &context;
	undo_stack &undo_s;

	void AddExisting(bool visible);
	void AddNew(bool visible);

      private slots:
	void AddSource();

      public:
	/* The source the dialog created, for the caller to read after exec;
	 * empty when none was. */
	VEKSource createdSource;

	/* Parented to the context's dialog parent; scenes lists the scenes an
	 * existing scene is chosen from. */
	VEKBasicSourceSelect(ProgramContext &context, const SceneOrder &scenes, const char *id);
	~VEKBasicSourceSelect() override;

	/* Adds the copied item to the current scene, a copy of its source when
	 * duplicate is set; pushes no undo entry. Nothing when the source is
	 * gone. */
	static void SourcePaste(ProgramContext &context, SourceCopyInfo &info, bool duplicate);
};

/* name when no source has it, else the format with 2, 3 ... until free;
 * freed with bfree. */
char *GetNewSourceName(const char *name, const char *format);
