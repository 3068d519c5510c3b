/* tifwrite: writes a calculator variable file with libtifiles (the link
 * software's own file library) around one variable whose data is read from
 * standard input, so the kit's tests can compare the kit's files with the
 * ones the link software itself writes, and feed picstrip a picture file
 * that the kit did not make.
 *
 *   tifwrite MODEL TYPE NAME VERSION OUT < data
 *
 * MODEL is TI82, TI83 or TI83+; TYPE the type id in hex (06 protected
 * program, 07 picture); NAME the variable name's bytes as hex pairs without
 * blanks (5052 for PR, 60 for the TI-82's Pic1); VERSION the version byte
 * in hex (written in TI-83 Plus files only). The data is the variable's
 * data as the file holds it, its 16-bit length word included.
 *
 * Exit status: 0 when the file was written; 1 when the library fails or the
 * data is too long; 2 for a wrong command line. Not installed; it exists for
 * the test suite.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tifiles.h>

static int hexbyte(const char* s, unsigned* out) {
  char buf[3] = {s[0], s[1], 0};
  char* end;
  if (s[0] == 0 || s[1] == 0) return 0;
  *out = (unsigned)strtoul(buf, &end, 16);
  return *end == 0;
}

int main(int argc, char** argv) {
  static unsigned char data[65536 + 1];
  size_t got, i, namelen;
  unsigned type, version, b;
  CalcModel model;
  FileContent* content;
  VarEntry* ve;
  int err;

  if (argc != 6 || !hexbyte(argv[2], &type) || !hexbyte(argv[4], &version) ||
      strlen(argv[3]) % 2 != 0 || strlen(argv[3]) > 16) {
    fprintf(stderr, "usage: tifwrite MODEL TYPE NAME VERSION OUT < data\n");
    return 2;
  }
  if (strcmp(argv[1], "TI82") == 0) {
    model = CALC_TI82;
  } else if (strcmp(argv[1], "TI83") == 0) {
    model = CALC_TI83;
  } else if (strcmp(argv[1], "TI83+") == 0) {
    model = CALC_TI83P;
  } else {
    fprintf(stderr, "tifwrite: unknown model %s\n", argv[1]);
    return 2;
  }
  got = fread(data, 1, sizeof data, stdin);
  if (got >= sizeof data) {
    fprintf(stderr, "tifwrite: data too long\n");
    return 1;
  }
  tifiles_library_init();
  content = tifiles_content_create_regular(model);
  ve = tifiles_ve_create_alloc_data(got > 0 ? got : 1);
  if (content == NULL || ve == NULL) {
    fprintf(stderr, "tifwrite: out of memory\n");
    return 1;
  }
  strcpy(content->comment, "made by libtifiles");
  namelen = strlen(argv[3]) / 2;
  memset(ve->name, 0, sizeof ve->name);
  for (i = 0; i < namelen; ++i) {
    if (!hexbyte(argv[3] + 2 * i, &b)) {
      fprintf(stderr, "tifwrite: bad name %s\n", argv[3]);
      return 2;
    }
    ve->name[i] = (char)b;
  }
  ve->type = (uint8_t)type;
  ve->version = (uint8_t)version;
  ve->size = (uint32_t)got;
  memcpy(ve->data, data, got);
  tifiles_content_add_entry(content, ve);
  err = tifiles_file_write_regular(argv[5], content, NULL);
  if (err != 0) {
    fprintf(stderr, "tifwrite: libtifiles could not write %s: error %d\n", argv[5], err);
    return 1;
  }
  tifiles_content_delete_regular(content);
  tifiles_library_exit();
  return 0;
}
