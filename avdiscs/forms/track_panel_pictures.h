// The pictures of the Video CD and audio CD track panels: the places 112 to
// 126 of the main window's picture list that the panels show, drawn here
// at start rather than shipped as files, so they scale with the screen and
// need no resources.
#pragma once

#include <QImage>
#include <vector>

class OrvelNormalImageList;

enum TrackPanelPicture {
    kVideoTrackPicture = 116,  // a row of the Video CD list: a strip of film
    kBurnPicture = 117,        // burn on the fly: a disc with a flame
    kAddAudioPicture = 120,    // add audio files: a note with a plus
    kAudioTrackPicture = 121,  // a row of the audio list: a pair of notes
    kMoveDownPicture = 122,
    kMoveUpPicture = 123,
    kPlayPicture = 125,
    kStopPicture = 126,
};

// Every index above, in rising order.
const std::vector<int>& TrackPanelPictureIndexes();

// The picture at index drawn size x size pixels over transparency; a null
// image for an index that is not one of the panels'.
QImage DrawTrackPanelPicture(int index, int size = 16);

// Puts the panels' pictures into list at their indexes (at 16 and 32
// pixels); places that already hold a picture keep it.
void AddTrackPanelPictures(OrvelNormalImageList& list);
