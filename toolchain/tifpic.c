/* tifpic: writes a TI-82 picture file with libtifiles (the link software's
 * own file library) around the 756 image bytes read from standard input, so
 * the kit's tests can feed picstrip a picture file that the kit did not
 * make.  The variable is Pic1 (the calculator's name bytes 0x60 0x00).
 *
 *   tifpic OUT.82i < image.bin
 *
 * Exit status: 0 when the file was written; 1 when standard input does not
 * hold exactly 756 bytes or the library fails; 2 for a wrong command line.
 * Not installed; it exists for the test suite.
 */
#include <stdio.h>
#include <string.h>

#include <tifiles.h>

enum { IMAGE_BYTES = 756 };

int main(int argc, char** argv) {
  unsigned char image[IMAGE_BYTES + 1];
  size_t got;
  FileContent* content;
  VarEntry* ve;
  int err;

  if (argc != 2) {
    fprintf(stderr, "usage: tifpic OUT.82i < image.bin\n");
    return 2;
  }
  got = fread(image, 1, sizeof image, stdin);
  if (got != IMAGE_BYTES) {
    fprintf(stderr, "tifpic: standard input holds %s than %d bytes\n",
            got < IMAGE_BYTES ? "fewer" : "more", IMAGE_BYTES);
    return 1;
  }
  tifiles_library_init();
  content = tifiles_content_create_regular(CALC_TI82);
  /* The variable data of a picture: its 16-bit length, then the image. */
  ve = tifiles_ve_create_alloc_data(IMAGE_BYTES + 2);
  if (content == NULL || ve == NULL) {
    fprintf(stderr, "tifpic: out of memory\n");
    return 1;
  }
  strcpy(content->comment, "Picture file made by libtifiles");
  ve->name[0] = (char)0x60;
  ve->name[1] = 0;
  ve->type = TI82_PIC;
  ve->size = IMAGE_BYTES + 2;
  ve->data[0] = IMAGE_BYTES & 0xFF;
  ve->data[1] = IMAGE_BYTES >> 8;
  memcpy(ve->data + 2, image, IMAGE_BYTES);
  tifiles_content_add_entry(content, ve);
  err = tifiles_file_write_regular(argv[1], content, NULL);
  if (err != 0) {
    fprintf(stderr, "tifpic: libtifiles could not write %s: error %d\n", argv[1], err);
    return 1;
  }
  tifiles_content_delete_regular(content);
  tifiles_library_exit();
  return 0;
}
