/*
 * Lets the user choose a voice from a grid of avatar tiles, one provider at a time and grouped by
 * gender, and hear its preview. The picker holds the whole voice list and the chosen id, and gives
 * the grid the voices of one provider. The grid computes a rectangle for each voice but makes its
 * tile only when the rectangle comes near the visible part or the voice is to be revealed. A tile
 * that becomes checked makes the grid emit voiceChosen; the picker then stores the id, sets it on
 * the grid and announces it.
 */
#include "VoicePicker.h"

#include "VoicePickerRules.h"
#include "VoicePreviewPlayer.h"
#include "common/Logging.h"
#include "core/ErrorText.h"
#include "core/ImageLoader.h"
#include "core/RecordListModel.h"
#include "widgets/Appearance.h"
#include "widgets/OutsideText.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace Quillet {

namespace {

constexpr int columns = 5;
constexpr int spacing = 10;
constexpr int padding = 16; // around the grid and inside a tile
constexpr int avatarSide = 100;
constexpr int cornerRadius = 10;

QFont captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    font.setBold(true);
    return font;
}

QFont footnoteFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.8);
    return font;
}

QFont sectionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 1.4);
    font.setBold(true);
    return font;
}

// A tile's height: its avatar, the name on one line and the id on up to two.
int tileHeight(const QFont &base)
{
    // Follows the offsets used in paintEvent, so the two must change together. With a caption line
    // of 17 and footnote lines of 15 it is 16 + 100 + 4 + 17 + 30 + 16 = 183.
    return padding + avatarSide + 4 + QFontMetrics(captionFont(base)).height()
        + 2 * QFontMetrics(footnoteFont(base)).height() + padding;
}

} // namespace

VoiceTile::VoiceTile(Kelvra::Voice voice, ImageLoader &images, QWidget *parent)
    : QAbstractButton(parent)
    , m_voice(std::move(voice))
    , m_images(images)
{
    // paintEvent draws the name itself; the button's text is what assistive tools read as its
    // name.
    setText(m_voice.voiceName);
    setOutsideToolTip(this, m_voice.voiceId);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void VoiceTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_hovering ? 1.0 : 0.8);
    // A pen 3 wide is centred on its path, so 1.5 of it lies outside; the inset keeps the whole
    // stroke within the tile.
    const QRectF bounds = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);

    // The mark: a 3-wide inner border, blue for the chosen voice, at 0.2.
    if (isChecked()) {
        painter.save();
        painter.setOpacity(0.2);
        painter.setPen(QPen(accentBlue(), 3));
        painter.drawRoundedRect(bounds, cornerRadius, cornerRadius);
        painter.restore();
    }
    // The focus ring lies 3 further in than the mark, so a tile that is both chosen and focused
    // shows the two apart.
    if (hasFocus()) {
        painter.save();
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
        painter.drawRoundedRect(bounds.adjusted(3, 3, -3, -3), cornerRadius, cornerRadius);
        painter.restore();
    }

    const QRect avatar((width() - avatarSide) / 2, padding, avatarSide, avatarSide);
    // Asked for at every paint. While the image is null its space stays empty, and the grid
    // repaints the tile when imageReady names this address.
    const QImage image = m_images.image(VoiceListModel::avatarUrl(m_voice));
    if (!image.isNull()) {
        // The image is fitted whole, not cropped: one of 200 by 100 becomes 100 by 50, centred in
        // the square. The clip follows the fitted rectangle, so the picture's own corners are the
        // rounded ones.
        const QSize fitted = image.size().scaled(avatar.size(), Qt::KeepAspectRatio);
        const QRect target(avatar.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
        QPainterPath clip;
        clip.addRoundedRect(target, cornerRadius, cornerRadius);
        painter.save();
        painter.setClipPath(clip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
        painter.restore();
    }

    painter.setPen(palette().color(QPalette::WindowText));
    const QFont caption = captionFont(font());
    painter.setFont(caption);
    const int nameTop = avatar.bottom() + 4;
    const QRect nameRect(4, nameTop, width() - 8, QFontMetrics(caption).height());
    painter.drawText(
        nameRect, Qt::AlignHCenter | Qt::AlignTop,
        QFontMetrics(caption).elidedText(outsideLine(m_voice.voiceName), Qt::ElideRight, nameRect.width()));
    painter.setFont(footnoteFont(font()));
    // An id may have no spaces to break at, so it may wrap between any two characters.
    painter.drawText(QRect(4, nameRect.bottom(), width() - 8, height() - nameRect.bottom()),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere, m_voice.voiceId);
}

void VoiceTile::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void VoiceTile::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void VoiceTile::keyPressEvent(QKeyEvent *event)
{
    // Arrows are kept from the base class, which would move the focus by its own rules among the
    // tiles that exist; the grid also knows the voices that have no tile yet. Space still reaches
    // the base class, and Return and Enter click as it does.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: Q_EMIT moveRequested(Qt::Key(event->key())); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: click(); return;
    default: QAbstractButton::keyPressEvent(event);
    }
}

VoiceGridView::VoiceGridView(ImageLoader &images, QWidget *parent)
    : QScrollArea(parent)
    , m_images(images)
    , m_content(new QWidget)
{
    setObjectName(QStringLiteral("voiceGrid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hidden bars still hold the scroll position, so the wheel and ensureVisible work, and the
    // code below reads the position from the vertical one.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    // The scroll area takes ownership of the content, which is why it was made without a parent.
    setWidget(m_content);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &VoiceGridView::buildNearbyTiles);
    connect(&images, &ImageLoader::imageReady, this, [this](const QUrl &url) {
        // Goes on after a match, as several voices may share one avatar address. Entries without a
        // tile need nothing, since a tile asks for its image when it is painted.
        for (const Entry &entry : std::as_const(m_entries)) {
            if (entry.tile && VoiceListModel::avatarUrl(entry.voice) == url)
                entry.tile->update();
        }
    });
}

void VoiceGridView::setVoices(const QList<Kelvra::Voice> &sortedVoices)
{
    // Tiles and labels are children of m_content, not owned by the entries; clearing the lists
    // alone would leave them on screen.
    for (Entry &entry : m_entries)
        delete entry.tile;
    for (Header &header : m_headers)
        delete header.label;
    m_entries.clear();
    m_headers.clear();
    for (const VoiceSection &section : voiceSections(sortedVoices)) {
        auto *label = new QLabel(capitalisedWords(section.gender), m_content);
        label->setTextFormat(Qt::PlainText);
        label->setFont(sectionFont(font()));
        // A child added to a parent that is already visible stays hidden until it is shown.
        label->show();
        m_headers.append({label, 0});
        // All sections go into one flat list, in the order of their headers. relayout finds where
        // a section ends by the change of gender, so m_headers and m_entries must keep matching
        // orders.
        for (const Kelvra::Voice &voice : section.voices)
            m_entries.append({voice, {}, {}});
    }
    verticalScrollBar()->setValue(0);
    relayout();
}

void VoiceGridView::setSelectedVoiceId(const QString &voiceId)
{
    // Stored before any tile changes, because the toggled handler in build compares with it. With
    // the old id still in place, unchecking the former tile would check it again, and checking the
    // new one would emit voiceChosen.
    m_selectedVoiceId = voiceId;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.tile)
            entry.tile->setChecked(entry.voice.voiceId == voiceId);
    }
}

QStringList VoiceGridView::sectionTitles() const
{
    QStringList titles;
    for (const Header &header : m_headers)
        titles.append(header.label->text());
    return titles;
}

// Makes the tile if needed, even far from the visible part, so that the caller can focus it at
// once; null when the voice is not in the list the grid now shows.
VoiceTile *VoiceGridView::revealTile(const QString &voiceId)
{
    for (Entry &entry : m_entries) {
        if (entry.voice.voiceId != voiceId)
            continue;
        VoiceTile *tile = build(entry);
        // The margin is counted from the tile's centre: for a height of 180 it is 90 + 10 = 100,
        // enough for the whole tile and the gap beside it.
        ensureVisible(entry.rect.center().x(), entry.rect.center().y(), 0, entry.rect.height() / 2 + spacing);
        return tile;
    }
    return nullptr;
}

int VoiceGridView::builtTileCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) { return entry.tile; }));
}

void VoiceGridView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    relayout();
}

// Places every header and tile for the current width; only tiles that
// exist are moved.
void VoiceGridView::relayout()
{
    const int width = viewport()->width();
    // At a width of 600 the columns share 600 - 32 - 40 = 528, which makes each 105 wide, with
    // tiles at x = 16, 131, 246 and so on. The floor of 10 keeps the rectangles valid in a very
    // narrow viewport.
    const int columnWidth = std::max(10, (width - 2 * padding - (columns - 1) * spacing) / columns);
    const int rowHeight = tileHeight(font());
    int y = padding;
    qsizetype next = 0;
    for (Header &header : m_headers) {
        const int headerHeight = header.label->sizeHint().height();
        header.label->setGeometry(20, y, width - 40, headerHeight);
        header.y = y;
        y += headerHeight + spacing;
        // value() gives an empty entry past the end of the list, where indexing would be out of
        // bounds.
        const QString gender = m_entries.value(next).voice.gender;
        int column = 0;
        while (next < m_entries.size() && m_entries[next].voice.gender == gender) {
            Entry &entry = m_entries[next];
            // Set for every voice, with or without a tile: scrolling, building and arrow keys all
            // go by these rectangles.
            entry.rect = QRect(padding + column * (columnWidth + spacing), y, columnWidth, rowHeight);
            if (entry.tile)
                entry.tile->setGeometry(entry.rect);
            if (++column == columns) {
                column = 0;
                y += rowHeight + spacing;
            }
            ++next;
        }
        // Closes a row that is only partly filled. With 7 voices the loop moves y after the fifth,
        // and this does it for the last two; with 5 or 10 the loop has already done so.
        if (column != 0)
            y += rowHeight + spacing;
    }
    // As the scroll area resizes its content, this minimum height is what sets the scroll range.
    m_content->setMinimumHeight(y + padding);
    scheduleBuild();
}

void VoiceGridView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // Requests made while the grid was hidden were dropped, so showing it has to ask again.
    scheduleBuild();
}

// After the events in hand (a show, a resize, the picker scrolling to the
// chosen voice), so tiles are made only where the grid then stands.
void VoiceGridView::scheduleBuild()
{
    // The flag merges the requests of one round of events, such as a show and several resizes,
    // into a single build.
    if (m_buildScheduled || !isVisible())
        return;
    m_buildScheduled = true;
    // Queued with the grid as context, so the call is dropped if the grid is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_buildScheduled = false;
            buildNearbyTiles();
        },
        Qt::QueuedConnection);
}

// The tiles within a screen's height of what is visible.
void VoiceGridView::buildNearbyTiles()
{
    const int top = verticalScrollBar()->value();
    const int height = viewport()->height();
    // With a viewport 400 high scrolled to 1000, this spans 600 to 1800. Tiles that leave the span
    // are kept; they go only when setVoices replaces the list.
    const QRect nearby(0, top - height, viewport()->width(), 3 * height);
    for (Entry &entry : m_entries) {
        if (!entry.tile && entry.rect.intersects(nearby))
            build(entry);
    }
}

VoiceTile *VoiceGridView::build(Entry &entry)
{
    if (entry.tile)
        return entry.tile;
    auto *tile = new VoiceTile(entry.voice, m_images, m_content);
    tile->setGeometry(entry.rect);
    // Set before the connection below, so a tile's starting state is not taken for a choice.
    tile->setChecked(entry.voice.voiceId == m_selectedVoiceId);
    // The state, not the click: a screen reader's "toggle" chooses too, and
    // the chosen voice stays chosen (it is unchosen only by choosing another).
    connect(tile, &QAbstractButton::toggled, this, [this, tile, id = entry.voice.voiceId](bool on) {
        // The grid does not store the new id here: it relies on the listener to call
        // setSelectedVoiceId, which also unchecks the former tile. Clicking the chosen tile
        // switches it off, and the second branch switches it on again; that nested signal matches
        // neither branch, so it ends there.
        if (on && id != m_selectedVoiceId)
            Q_EMIT voiceChosen(id);
        else if (!on && id == m_selectedVoiceId)
            tile->setChecked(true);
    });
    connect(tile, &VoiceTile::moveRequested, this, [this, tile](Qt::Key direction) { moveFocus(tile, direction); });
    tile->show();
    entry.tile = tile;
    return tile;
}

// Left and right go to the previous and next voice; up and down to the
// nearest tile in the same column of the rows above or below.
void VoiceGridView::moveFocus(const VoiceTile *from, Qt::Key direction)
{
    const auto current =
        std::find_if(m_entries.cbegin(), m_entries.cend(), [from](const Entry &entry) { return entry.tile == from; });
    if (current == m_entries.cend())
        return;
    const qsizetype index = current - m_entries.cbegin();
    qsizetype target = -1;
    if (direction == Qt::Key_Left && index > 0)
        target = index - 1;
    else if (direction == Qt::Key_Right && index + 1 < m_entries.size())
        target = index + 1;
    // Columns have the same x in every section and the list runs row by row, so the first match is
    // the nearest, across headers too. With 7 voices in one section and 3 in the next, Down from
    // index 2 finds no third tile in the row of 5 and 6 and lands on index 9.
    const QRect here = current->rect;
    if (direction == Qt::Key_Down) {
        for (qsizetype i = index + 1; i < m_entries.size() && target < 0; ++i) {
            if (m_entries[i].rect.x() == here.x() && m_entries[i].rect.y() > here.y())
                target = i;
        }
    } else if (direction == Qt::Key_Up) {
        for (qsizetype i = index - 1; i >= 0 && target < 0; --i) {
            if (m_entries[i].rect.x() == here.x() && m_entries[i].rect.y() < here.y())
                target = i;
        }
    }
    // At an edge, or with no tile in that column further on, the focus stays where it is.
    if (target < 0)
        return;
    // The target may not have a tile yet, so it is made and scrolled to before it takes the focus.
    // Only the focus moves; the chosen voice does not change.
    VoiceTile *tile = revealTile(m_entries[target].voice.voiceId);
    tile->setFocus(Qt::TabFocusReason);
}

VoicePicker::VoicePicker(QList<Kelvra::Voice> voices, const QString &readProblem, ImageLoader &images,
                         VoicePreviewPlayer &previews, QString selectedVoiceId, QWidget *parent)
    : QWidget(parent)
    , m_voices(std::move(voices))
    , m_previews(previews)
    , m_selectedVoiceId(std::move(selectedVoiceId))
    , m_providers(new QComboBox(this))
    , m_play(new QPushButton(QStringLiteral("Play Voice"), this))
    , m_previewProblem(new QLabel(QStringLiteral("Preview unavailable"), this))
    , m_done(new QPushButton(QStringLiteral("Done"), this))
    , m_problemRow(new QWidget(this))
    , m_readProblem(new QLabel(m_problemRow))
    , m_retry(new QPushButton(QStringLiteral("Retry"), m_problemRow))
    , m_grid(new VoiceGridView(images, this))
{
    Kelvra::printLine(QStringLiteral("VoicePicker init"));
    setObjectName(QStringLiteral("voicePicker"));
    m_providers->setObjectName(QStringLiteral("providerPicker"));
    m_play->setObjectName(QStringLiteral("playVoiceButton"));
    m_done->setObjectName(QStringLiteral("doneButton"));
    m_previewProblem->setObjectName(QStringLiteral("previewProblem"));
    m_previewProblem->setTextFormat(Qt::PlainText);
    m_previewProblem->hide();
    m_providers->setFixedWidth(180);
    auto *providerLabel = new QLabel(QStringLiteral("Provider"), this);
    providerLabel->setBuddy(m_providers);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 0, 12, 0);
    header->addStretch();
    header->addWidget(providerLabel);
    header->addWidget(m_providers);
    header->addWidget(m_play);
    header->addWidget(m_previewProblem);
    header->addWidget(m_done);
    header->addStretch();
    auto *headerRow = new QWidget(this);
    headerRow->setLayout(header);
    headerRow->setFixedHeight(44);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerRow);
    m_readProblem->setObjectName(QStringLiteral("voicesReadProblem"));
    m_readProblem->setTextFormat(Qt::PlainText);
    m_readProblem->setWordWrap(true);
    m_retry->setObjectName(QStringLiteral("retryVoicesButton"));
    m_retry->setAccessibleName(QStringLiteral("Retry"));
    auto *problemRow = new QHBoxLayout(m_problemRow);
    problemRow->setContentsMargins(12, 4, 12, 4);
    problemRow->addWidget(m_readProblem, 1);
    problemRow->addWidget(m_retry, 0, Qt::AlignTop);
    layout->addWidget(m_problemRow);
    layout->addWidget(m_grid, 1);

    // The grid learns the chosen id before it gets any voices, so tiles come up checked as they
    // are made.
    m_grid->setSelectedVoiceId(m_selectedVoiceId);
    // The list is moved out through the parameter and back into m_voices, so the first list is
    // shown in the same way as any later one.
    showVoices(std::move(m_voices), readProblem);
    // activated comes only from the user's own choice, so the setCurrentIndex call in
    // setSelectedProvider does not lead back here.
    connect(m_providers, &QComboBox::activated, this,
            [this](int index) { setSelectedProvider(m_providers->itemData(index).toString()); });
    connect(m_grid, &VoiceGridView::voiceChosen, this, &VoicePicker::choose);
    connect(m_play, &QPushButton::clicked, this, &VoicePicker::playPreview);
    connect(&m_previews, &VoicePreviewPlayer::problemChanged, this, &VoicePicker::showPreviewProblem);
    connect(m_done, &QPushButton::clicked, this, &VoicePicker::doneRequested);
    // The picker does not read the voices again itself; it passes the request on, and a new list
    // comes in through showVoices.
    connect(m_retry, &QPushButton::clicked, this, &VoicePicker::retryRequested);
}

void VoicePicker::showVoices(QList<Kelvra::Voice> voices, const QString &readProblem)
{
    m_voices = std::move(voices);
    // Clearing and refilling the box changes its current index, which no listener should take for
    // a choice.
    const QSignalBlocker quiet(m_providers);
    m_providers->clear();
    for (const QString &provider : voiceProviders(m_voices))
        m_providers->addItem(capitalisedWords(provider), provider);
    // Keeps the provider across a new list. The box finds it by item data, which holds the name as
    // given and not the capitalised label; one that is no longer listed leaves the box without a
    // current item.
    setSelectedProvider(m_selectedProvider);
    showReadProblem(readProblem);
}

void VoicePicker::showReadProblem(const QString &problem)
{
    m_problemRow->setVisible(!problem.isEmpty());
    // The wording depends on whether there are voices to show, so m_voices must be up to date
    // before this runs, as it is in showVoices.
    m_readProblem->setText(m_voices.isEmpty() ? problem : keptListProblem(problem));
}

void VoicePicker::setSelectedProvider(const QString &provider)
{
    m_selectedProvider = provider;
    m_providers->setCurrentIndex(m_providers->findData(provider));
    m_grid->setVoices(voicesOfProvider(m_voices, provider));
}

void VoicePicker::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show brings the chosen voice into sight; later ones leave the provider and
    // scroll position as the user had them.
    if (m_shownBefore)
        return;
    m_shownBefore = true;
    const auto voice = std::find_if(m_voices.cbegin(), m_voices.cend(),
                                    [this](const Kelvra::Voice &each) { return each.voiceId == m_selectedVoiceId; });
    if (voice == m_voices.cend())
        return;
    // Must come before revealTile, which finds only voices of the provider on show. It is skipped
    // when the provider already fits, as it would make the grid anew.
    if (voice->provider != m_selectedProvider)
        setSelectedProvider(voice->provider);
    m_grid->revealTile(m_selectedVoiceId);
}

void VoicePicker::choose(const QString &voiceId)
{
    m_selectedVoiceId = voiceId;
    m_grid->setSelectedVoiceId(voiceId);
    // What was said of the previous voice's preview is not this one's.
    m_playedHere = false;
    m_previewProblem->hide();
    // Emitted last, so a listener finds the picker and the grid already on the new voice.
    Q_EMIT selectedVoiceIdChanged(voiceId);
}

void VoicePicker::playPreview()
{
    // Searched in the whole list, not in the grid's, so the chosen voice can be played while
    // another provider is on show.
    const auto voice = std::find_if(m_voices.cbegin(), m_voices.cend(),
                                    [this](const Kelvra::Voice &each) { return each.voiceId == m_selectedVoiceId; });
    if (voice == m_voices.cend())
        return;
    // Set before play, so that a problem reported during that call is already shown.
    m_playedHere = true;
    m_previews.play(voice->previewVoiceUrl);
    showPreviewProblem();
}

void VoicePicker::showPreviewProblem()
{
    const QString &problem = m_previews.problem();
    // The player is passed in from outside and may hold a problem from another use, so the label
    // appears only once this picker has played the chosen voice. The label's words are fixed; the
    // problem itself goes into its tooltip.
    m_previewProblem->setVisible(m_playedHere && !problem.isEmpty());
    setOutsideToolTip(m_previewProblem, problem);
}

} // namespace Quillet
