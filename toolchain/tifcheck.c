/* tifcheck: reads one calculator variable file with libtifiles (the link
 * software's own file library) and prints what that library finds in it, one
 * field a line, so the kit's tests can compare the fields with what a tool
 * meant to write:
 *
 *   model TI82                       the calculator model the library settled on
 *   entries 1                        number of variables in the file
 *   name 41 00 00 00 00 00 00 00     the 8 name bytes as the library holds them
 *   type 06                          the type id
 *   version 00                       the version byte (TI-83 Plus files)
 *   size 3                           length of the variable's data
 *   data 01 00 C9                    the variable's data, in hex
 *   checksum 0122 0122               stored, then computed over the file's bytes
 *
 * Exit status: 0 when the library read the file, it holds exactly one
 * variable and the stored checksum equals the computed one; 1 otherwise (a
 * one-line reason goes to standard error); 2 for a wrong command line.
 * Written in C because the library's headers are C only.  Not installed; it
 * exists for the test suite.
 */
#include <stdio.h>
#include <string.h>

#include <tifiles.h>

static void printhex(const char* label, const unsigned char* p, size_t n) {
  size_t i;
  printf("%s", label);
  for (i = 0; i < n; ++i) printf(" %02X", p[i]);
  printf("\n");
}

int main(int argc, char** argv) {
  const char* path;
  CalcModel model;
  FileContent* content;
  unsigned i;
  int err, status = 0;

  if (argc != 2) {
    fprintf(stderr, "usage: tifcheck FILE\n");
    return 2;
  }
  path = argv[1];
  tifiles_library_init();

  if (!tifiles_file_is_ti(path) || !tifiles_file_is_regular(path)) {
    fprintf(stderr, "tifcheck: %s is not a regular TI variable file\n", path);
    return 1;
  }
  model = tifiles_file_get_model(path);
  content = tifiles_content_create_regular(model);
  if (content == NULL) {
    fprintf(stderr, "tifcheck: cannot make a file content\n");
    return 1;
  }
  err = tifiles_file_read_regular(path, content);
  if (err != 0) {
    char* msg = NULL;
    tifiles_error_get(err, &msg);
    fprintf(stderr, "tifcheck: libtifiles refused %s: error %d: %s\n", path, err,
            msg != NULL ? msg : "(no message)");
    if (msg != NULL) tifiles_error_free(msg);
    tifiles_content_delete_regular(content);
    return 1;
  }

  printf("model %s\n", tifiles_model_to_string(content->model));
  printf("entries %u\n", content->num_entries);
  for (i = 0; i < content->num_entries; ++i) {
    const VarEntry* ve = content->entries[i];
    unsigned char name[8];
    size_t len = strlen(ve->name);
    memset(name, 0, sizeof name);
    memcpy(name, ve->name, len < 8 ? len : 8);
    printhex("name", name, 8);
    printf("type %02X\n", ve->type);
    printf("version %02X\n", ve->version);
    printf("size %u\n", (unsigned)ve->size);
    printhex("data", ve->data, ve->size);
  }
  printf("checksum %04X %04X\n", content->stored_checksum, content->checksum);

  if (content->num_entries != 1) {
    fprintf(stderr, "tifcheck: %u variables, expected 1\n", content->num_entries);
    status = 1;
  }
  if (content->stored_checksum != content->checksum) {
    fprintf(stderr, "tifcheck: stored checksum %04X differs from computed %04X\n",
            content->stored_checksum, content->checksum);
    status = 1;
  }
  tifiles_content_delete_regular(content);
  tifiles_library_exit();
  if (fflush(stdout) != 0 || ferror(stdout)) return 1;
  return status;
}
