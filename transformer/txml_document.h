#pragma once
// TXML documents: XML with the document element CONFIG, stored as a zlib stream.
