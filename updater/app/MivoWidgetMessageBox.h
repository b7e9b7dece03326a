#pragma once

#include "MivoMessageBox.h"

// Shows a message box request as a modal QMessageBox without parent.
namespace MivoWidgetMessageBox {
MivoMessageBox::Button present(const MivoMessageBox::Request &request);
}
