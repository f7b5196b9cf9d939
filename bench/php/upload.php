<?php
// The PHP peer (Apache + mod_php, and nginx + php-fpm): PHP has already
// parsed the body into $_FILES; the script moves every file into place,
// which is a rename because the upload temp dir shares the target's volume.
$target = $_SERVER['BENCH_TARGET_DIR'] ?? '';
if ($target === '' || !is_dir($target)) {
    http_response_code(500);
    exit("no target directory\n");
}
$stored = 0;
foreach ($_FILES as $field => $file) {
    if ($file['error'] !== UPLOAD_ERR_OK) {
        http_response_code(500);
        exit("upload error {$file['error']} in part $field\n");
    }
    $name = basename($file['name']);
    if (!move_uploaded_file($file['tmp_name'], "$target/$name")) {
        http_response_code(500);
        exit("cannot store $name\n");
    }
    $stored++;
}
echo "stored $stored\n";
