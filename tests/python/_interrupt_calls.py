"""The calls the Ctrl-C latency tests and benchmark interrupt, by name, in the child that makes
them: each a function of no arguments over the file's bytes `data`, its `path`, a folder `work`
for the images roads and an open document `doc`."""


def calls(q, data, path, work, doc):
    box = (0.0, 0.0, 612.0, 792.0)

    def geoms():
        return [{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}
                ] * doc.page_count()

    return {
        "extract_text": lambda: q.extract_text(data),
        "extract_text_from_path": lambda: q.extract_text_from_path(path),
        "extract_pages": lambda: q.extract_pages(data),
        "extract_pages_from_path": lambda: q.extract_pages_from_path(path),
        "extract_pages_with_images": lambda: q.extract_pages_with_images(data, work),
        "extract_pages_with_images_from_path":
            lambda: q.extract_pages_with_images_from_path(path, work),
        "process_pages": lambda: q.process_pages(doc),
        "extract_tables_from_document": lambda: q.extract_tables_from_document(doc, geoms()),
        "extract_tables_stream_from_document":
            lambda: q.extract_tables_stream_from_document(doc, geoms()),
        "get_pages": lambda: doc.get_pages(),
        "get_page": lambda: doc.get_page(0),
        "page_mediaboxes": lambda: doc.page_mediaboxes(),
        "get_page_labels": lambda: doc.get_page_labels(),
    }
