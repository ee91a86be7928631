#pragma once

namespace Quillet {

// Ends text editing, as a finished edit does: the text input that has the
// focus in the active window gives it up. Other controls (a slider worked
// from the keyboard, a state row being moved) keep it, so a keyboard user
// goes on from where they are.
void endTextEditing();

} // namespace Quillet
