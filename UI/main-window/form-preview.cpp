/* The main window's central area: the preview, its stand-in while it is
 * off, and the context bar below it. */

#include "main-window/main-window-form.hpp"
#include "main-window/form-parts.hpp"
#include "main-window/main-window.hpp"
#include "scene-editing/preview-canvas.hpp"
#include "vek-app.hpp"

using namespace FormParts;

// Builds from the outside in: centralwidget and mainLayout must exist before BuildContextBar,
// which parents its frame to the one and appends it to the other.
void Ui::VEKBasic::BuildPreviewArea(::VEKBasic *window)
{
	centralwidget = new QWidget(window);
	centralwidget->setObjectName("centralwidget");
	mainLayout = new QVBoxLayout(centralwidget);
	mainLayout->setObjectName("mainLayout");
	mainLayout->setContentsMargins(0, 0, 0, 0);
	mainLayout->setSpacing(0);

	// Both inner layouts start without a widget and join the tree when mainLayout takes
	// previewLayout below. The widgets put in them meanwhile already have centralwidget as their
	// parent.
	previewLayout = new QHBoxLayout;
	previewLayout->setObjectName("previewLayout");
	previewTextLayout = new QVBoxLayout;
	previewTextLayout->setObjectName("previewTextLayout");
	previewLayout->addLayout(previewTextLayout);
	previewDisabledWidget = new QFrame(centralwidget);
	previewDisabledWidget->setObjectName("previewDisabledWidget");
	// With this policy a right click emits customContextMenuRequested, which the connection at the
	// end needs; the default policy would not emit it.
	previewDisabledWidget->setContextMenuPolicy(Qt::CustomContextMenu);
	auto *disabledLayout = new QVBoxLayout(previewDisabledWidget);
	disabledLayout->addWidget(new QLabel(QTStr("Basic.Main.PreviewDisabled")));
	enablePreviewButton = MakeButton(previewDisabledWidget, "enablePreviewButton",
					 QTStr("Basic.Main.PreviewConextMenu.Enable"));
	disabledLayout->addWidget(enablePreviewButton);
	previewTextLayout->addWidget(previewDisabledWidget);
	previewLabel = new QLabel(centralwidget);
	previewLabel->setObjectName("previewLabel");
	previewLabel->setProperty("themeID", "previewProgramLabels");
	// Hidden explicitly, so showing the window does not reveal the label; it needs its own
	// setVisible(true).
	previewLabel->setVisible(false);
	previewTextLayout->addWidget(previewLabel);
	preview = new VEKBasicPreview(centralwidget);
	preview->setObjectName("preview");
	// Keeps a visible area when the window is squeezed, so the preview never shrinks to zero width
	// or height through its layout.
	preview->setMinimumSize(32, 32);
	// Clicking gives the preview keyboard focus, while Tab passes over it.
	preview->setFocusPolicy(Qt::ClickFocus);
	preview->setContextMenuPolicy(Qt::CustomContextMenu);
	preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	previewTextLayout->addWidget(preview, 1);
	mainLayout->addLayout(previewLayout, 1);

	// Has to follow the addLayout above: mainLayout stacks in the order of adding, and the bar
	// belongs under the preview. Its stretch stays 0, so extra height goes to the preview.
	BuildContextBar(window);
	// The window takes ownership of centralwidget here, and with it of the whole tree below.
	window->setCentralWidget(centralwidget);

	QObject::connect(preview, &QWidget::customContextMenuRequested, window,
			 &::VEKBasic::ShowPreviewMenu);
	QObject::connect(previewDisabledWidget, &QWidget::customContextMenuRequested, window,
			 &::VEKBasic::PreviewDisabledMenu);
	/* The button is wired to the preview area by the window; the item
	 * transforms add the arrow-key nudges. */
}

// Appends the bar to mainLayout: the selected source's icon, name and buttons on the left, a
// stretching frame on the right.
void Ui::VEKBasic::BuildContextBar(::VEKBasic *window)
{
	contextContainer = new QFrame(centralwidget);
	contextContainer->setObjectName("contextContainer");
	horizontalLayout9 = new QHBoxLayout(contextContainer);
	horizontalLayout9->setObjectName("horizontalLayout9");
	horizontalLayout9->setContentsMargins(6, 4, 6, 4);
	horizontalLayout9->setSpacing(6);
	contextSubContainer = new QFrame(contextContainer);
	contextSubContainer->setObjectName("contextSubContainer");
	auto *subLayout = new QHBoxLayout(contextSubContainer);
	subLayout->setContentsMargins(0, 0, 0, 0);
	contextSourceIcon = new QLabel(contextSubContainer);
	contextSourceIcon->setObjectName("contextSourceIcon");
	// A fixed size keeps the label beside it from shifting when the icon is set or cleared.
	contextSourceIcon->setFixedSize(16, 16);
	contextSourceLabel = new QLabel(QTStr("ContextBar.NoSelectedSource"), contextSubContainer);
	contextSourceLabel->setObjectName("contextSourceLabel");
	contextSourceIconSpacer = new QLabel(contextSubContainer);
	contextSourceIconSpacer->setObjectName("contextSourceIconSpacer");
	auto makeLine = [](QWidget *parent, const char *name) {
		auto *line = new QFrame(parent);
		line->setObjectName(name);
		line->setFrameShape(QFrame::VLine);
		line->setFrameShadow(QFrame::Sunken);
		return line;
	};
	sourcePropertiesButton =
	    MakeButton(contextSubContainer, "sourcePropertiesButton", QTStr("Properties"));
	sourcePropertiesButton->setIcon(QIcon(":/res/images/cogs.svg"));
	sourceFiltersButton =
	    MakeButton(contextSubContainer, "sourceFiltersButton", QTStr("Filters"));
	sourceFiltersButton->setIcon(QIcon(":/res/images/filter.svg"));
	sourceInteractButton =
	    MakeButton(contextSubContainer, "sourceInteractButton", QTStr("Interact"));
	sourceInteractButton->setIcon(QIcon(":/res/images/interact.svg"));
	for (QPushButton *button :
	     {sourcePropertiesButton, sourceFiltersButton, sourceInteractButton})
		button->setProperty("themeID2", "contextBarButton");
	// The casts give the braced list a single element type, which the loop needs to deduce it from
	// labels, buttons and frames. The list's order is the order on the bar, left to right.
	for (QWidget *w :
	     {(QWidget *)contextSourceIcon, (QWidget *)contextSourceLabel,
	      (QWidget *)contextSourceIconSpacer,
	      (QWidget *)makeLine(contextSubContainer, "line_3"), (QWidget *)sourcePropertiesButton,
	      (QWidget *)sourceFiltersButton, (QWidget *)sourceInteractButton,
	      (QWidget *)makeLine(contextSubContainer, "line")})
		subLayout->addWidget(w);
	// Takes the width contextSubContainer leaves over. The minimum height of 22 holds the bar open
	// while this frame has no content.
	emptySpace = new QFrame(contextContainer);
	emptySpace->setObjectName("emptySpace");
	emptySpace->setMinimumHeight(22);
	emptySpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
	auto *toolbarLayout = new QHBoxLayout(emptySpace);
	toolbarLayout->setContentsMargins(0, 0, 0, 0);
	toolbarLayout->setSpacing(0);
	horizontalLayout9->addWidget(contextSubContainer);
	horizontalLayout9->addWidget(emptySpace);
	mainLayout->addWidget(contextContainer);

	// The address is taken while the form is being built, so the window's SourceDialogs must exist
	// before this runs. As the receiver, it also ends these connections when it is destroyed.
	SourceDialogs *dialogs = &window->Dialogs();
	QObject::connect(sourcePropertiesButton, &QPushButton::clicked, dialogs,
			 &SourceDialogs::OpenSourceProperties);
	QObject::connect(sourceFiltersButton, &QPushButton::clicked, dialogs,
			 &SourceDialogs::OpenSourceFilters);
	QObject::connect(sourceInteractButton, &QPushButton::clicked, dialogs,
			 &SourceDialogs::OpenSourceInteraction);
}
